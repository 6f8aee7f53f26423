// Percent-encoding byte by byte: connection URLs and signed object-store requests rely on it.
#include "backend/text/percent_encode.h"

#include <gtest/gtest.h>

#include <string>

namespace {

TEST(PercentEncode, KeepsUnreservedBytesAndEncodesTheRestInUpperCaseHex) {
  EXPECT_EQ(text::PercentEncode("AZaz09-_.~"), "AZaz09-_.~");
  EXPECT_EQ(text::PercentEncode("portfolio/1.jpg"), "portfolio%2F1.jpg");
  EXPECT_EQ(text::PercentEncode("a b+c"), "a%20b%2Bc");
  EXPECT_EQ(text::PercentEncode("p@ss:w/rd?#"), "p%40ss%3Aw%2Frd%3F%23");
  // One character of three UTF-8 bytes: each byte is encoded on its own.
  EXPECT_EQ(text::PercentEncode("\xE1\x88\xB4"), "%E1%88%B4");
  // The length is given because a plain "\0" literal would make an empty string.
  EXPECT_EQ(text::PercentEncode(std::string("\0", 1)), "%00");
}

TEST(PercentEncodePath, KeepsTheSlashesAndEncodesTheRest) {
  EXPECT_EQ(text::PercentEncodePath("portfolio/1.jpg"), "portfolio/1.jpg");
  // The path is not tidied up: empty segments and ".." come out as they went in.
  EXPECT_EQ(text::PercentEncodePath("//a b/../c"), "//a%20b/../c");
  EXPECT_EQ(text::PercentEncodePath("\xE1\x88\xB4/%"), "%E1%88%B4/%25");
}

// Letters and digits are ASCII ones only: no byte above 127 passes, whatever the locale.
TEST(PercentEncode, EncodesEveryByteOutsideTheUnreservedSet) {
  // Spelled out instead of using isalnum, whose answer can depend on the locale.
  const std::string unreserved =
      "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_.~";
  static constexpr char kDigits[] = "0123456789ABCDEF";
  for (int byte = 0; byte < 256; ++byte) {
    std::string in(1, static_cast<char>(byte));
    std::string expected = unreserved.find(in[0]) != std::string::npos
                               ? in
                               : std::string{'%', kDigits[byte >> 4], kDigits[byte & 15]};
    EXPECT_EQ(text::PercentEncode(in), expected) << byte;
    // The slash is the one byte on which the two functions differ.
    EXPECT_EQ(text::PercentEncodePath(in), byte == '/' ? "/" : expected) << byte;
  }
}

}  // namespace
