// HMAC-SHA256 against the RFC 4231 test vectors.
#include "backend/crypto/hmac.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "tests/support/testdata.h"

namespace {

using nlohmann::json;

TEST(HmacTest, RFC4231Vectors) {
  auto vectors = json::parse(testsupport::ReadTestData("hmac/rfc4231.json"));
  ASSERT_EQ(vectors["cases"].size(), 7u);
  for (const auto& c : vectors["cases"]) {
    std::string mac = testsupport::HexEncode(crypto::HmacSha256(
        testsupport::HexDecode(c["key_hex"]), testsupport::HexDecode(c["data_hex"])));
    std::string expected = c["hmac_sha256_hex"];
    if (c.contains("truncated_to_bits")) mac = mac.substr(0, expected.size());
    EXPECT_EQ(mac, expected) << "case " << c["case"];
  }
}

// Each thread keeps one context and sets a new key per call: a key must not
// leak into the next call, whatever its length, and an empty key is a key.
TEST(HmacTest, EachCallUsesOnlyItsOwnKey) {
  const std::string emptyOfEmpty =
      "b613679a0814d9ec772f95d778c35fc5ff1697c493715653c6c712144292c5ad";
  auto vectors = json::parse(testsupport::ReadTestData("hmac/rfc4231.json"));
  const auto& longKeyCase = vectors["cases"][5];  // a key longer than SHA-256's block
  std::string longKeyMac =
      testsupport::HexEncode(crypto::HmacSha256(testsupport::HexDecode(longKeyCase["key_hex"]),
                                                testsupport::HexDecode(longKeyCase["data_hex"])));
  EXPECT_EQ(longKeyMac, longKeyCase["hmac_sha256_hex"]) << "the long key's own MAC";
  EXPECT_EQ(testsupport::HexEncode(crypto::HmacSha256("", "")), emptyOfEmpty)
      << "an empty key right after a long one";
  EXPECT_EQ(
      testsupport::HexEncode(crypto::HmacSha256(testsupport::HexDecode(longKeyCase["key_hex"]),
                                                testsupport::HexDecode(longKeyCase["data_hex"]))),
      longKeyMac)
      << "the long key again after the empty one";
}

}  // namespace
