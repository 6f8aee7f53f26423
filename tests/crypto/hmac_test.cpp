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

}  // namespace
