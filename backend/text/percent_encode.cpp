#include "backend/text/percent_encode.h"

namespace text {
namespace {

// Byte ranges rather than std::isalnum, whose answer for bytes above 127 depends on the locale.
bool isUnreserved(unsigned char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' ||
         c == '_' || c == '.' || c == '~';
}

std::string encode(std::string_view text, bool keepSlash) {
  static constexpr char kDigits[] = "0123456789ABCDEF";
  std::string out;
  out.reserve(text.size());
  for (unsigned char c : text) {
    if (isUnreserved(c) || (c == '/' && keepSlash)) {
      out += static_cast<char>(c);
    } else {
      out += '%';
      out += kDigits[c >> 4];
      out += kDigits[c & 15];
    }
  }
  return out;
}

}  // namespace

std::string PercentEncode(std::string_view text) { return encode(text, false); }

std::string PercentEncodePath(std::string_view path) { return encode(path, true); }

}  // namespace text
