/*
 * Loads test files as raw bytes and converts between bytes and hexadecimal text.
 */
#include "tests/support/testdata.h"

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <stdexcept>

namespace testsupport {

std::string ReadTestData(const std::string& relativePath) {
  const char* dir = std::getenv("TESTDATA_DIR");
  std::string path = std::string(dir && *dir ? dir : "tests/testdata") + "/" + relativePath;
  std::ifstream in(path, std::ios::binary);
  if (!in) throw std::runtime_error("cannot read test data " + path);
  std::ostringstream out;
  out << in.rdbuf();
  return out.str();
}

std::string HexDecode(const std::string& hex) {
  std::string out;
  // Takes two digits at a time, so an odd last digit is ignored: "abc" gives the single byte 0xAB.
  for (size_t i = 0; i + 1 < hex.size(); i += 2) {
    out += static_cast<char>(std::stoi(hex.substr(i, 2), nullptr, 16));
  }
  return out;
}

std::string HexEncode(const std::string& bytes) {
  static const char* digits = "0123456789abcdef";
  std::string out;
  // Unsigned, because a negative char would index outside the digits. 0xE1 gives 14 and 1, so
  // "e1".
  for (unsigned char c : bytes) {
    out += digits[c >> 4];
    out += digits[c & 0xF];
  }
  return out;
}

}  // namespace testsupport
