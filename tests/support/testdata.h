#pragma once
// Test vectors under tests/testdata (or TESTDATA_DIR when set).
#include <string>

namespace testsupport {

// The bytes of a file under the test data folder; fails the test when it can't be read.
std::string ReadTestData(const std::string& relativePath);

std::string HexDecode(const std::string& hex);
std::string HexEncode(const std::string& bytes);

}  // namespace testsupport
