/*
 * Signs and checks compact tokens made of three base64url parts joined by dots. Signing encodes a
 * fixed header and the claims, then appends the HMAC-SHA256 of that text under key_. Verification
 * goes the other way: split, decode, check the algorithm and the signature, and only then parse
 * the claims and compare their times with now. A check that fails gives nullopt, without saying
 * which one it was.
 */
#include "backend/auth/hs256.h"

#include <openssl/crypto.h>

#include "backend/crypto/hmac.h"

namespace auth {

namespace {
constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_";

int decodeChar(char c) {
  if (c >= 'A' && c <= 'Z') return c - 'A';
  if (c >= 'a' && c <= 'z') return c - 'a' + 26;
  if (c >= '0' && c <= '9') return c - '0' + 52;
  if (c == '-') return 62;
  if (c == '_') return 63;
  return -1;
}
}  // namespace

std::string Base64UrlEncode(std::string_view bytes) {
  std::string out;
  out.reserve((bytes.size() + 2) / 3 * 4);
  unsigned value = 0;
  int bits = 0;
  for (unsigned char c : bytes) {
    // Bytes queue up in value and leave six bits at a time. The single byte 0x4D (01001101) gives
    // 010011, "T"; its last two bits, padded with zeros to 010000, give "Q" after the loop. No "="
    // is added.
    value = (value << 8) | c;
    bits += 8;
    while (bits >= 6) {
      bits -= 6;
      out += kAlphabet[(value >> bits) & 0x3F];
    }
  }
  if (bits > 0) out += kAlphabet[(value << (6 - bits)) & 0x3F];
  return out;
}

std::optional<std::string> Base64UrlDecode(std::string_view text) {
  // Two or three characters left over after groups of four hold one or two bytes, but a single one
  // holds six bits, too few for a byte.
  if (text.size() % 4 == 1) return std::nullopt;
  std::string out;
  unsigned value = 0;
  int bits = 0;
  for (char c : text) {
    int d = decodeChar(c);
    if (d < 0) return std::nullopt;
    value = (value << 6) | static_cast<unsigned>(d);
    bits += 6;
    if (bits >= 8) {
      bits -= 8;
      out += static_cast<char>((value >> bits) & 0xFF);
    }
  }
  // Leftover bits must be zero (canonical encoding).
  if (bits > 0 && (value & ((1u << bits) - 1)) != 0) return std::nullopt;
  return out;
}

std::string HS256::Sign(std::string_view claimsJson) const {
  std::string input =
      Base64UrlEncode(R"({"alg":"HS256","typ":"JWT"})") + "." + Base64UrlEncode(claimsJson);
  return input + "." + Base64UrlEncode(crypto::HmacSha256(key_, input));
}

std::optional<nlohmann::json> HS256::Verify(std::string_view token,
                                            std::chrono::system_clock::time_point now) const {
  size_t first = token.find('.');
  if (first == std::string_view::npos) return std::nullopt;
  size_t second = token.find('.', first + 1);
  if (second == std::string_view::npos || token.find('.', second + 1) != std::string_view::npos)
    return std::nullopt;

  auto header = Base64UrlDecode(token.substr(0, first));
  auto payload = Base64UrlDecode(token.substr(first + 1, second - first - 1));
  auto signature = Base64UrlDecode(token.substr(second + 1));
  if (!header || !payload || !signature) return std::nullopt;

  // With false as the last argument, bad JSON gives a discarded value instead of an exception, and
  // is_object refuses it.
  auto headerJson = nlohmann::json::parse(*header, nullptr, false);
  if (!headerJson.is_object()) return std::nullopt;
  auto alg = headerJson.find("alg");
  if (alg == headerJson.end() || !alg->is_string() || alg->get<std::string>() != "HS256")
    return std::nullopt;

  // The MAC covers the encoded header and claims exactly as received, so nothing is encoded again.
  std::string expected = crypto::HmacSha256(key_, token.substr(0, second));
  // Sizes come first because CRYPTO_memcmp reads the same number of bytes from both sides; its
  // time does not depend on where they differ.
  if (signature->size() != expected.size() ||
      CRYPTO_memcmp(signature->data(), expected.data(), expected.size()) != 0)
    return std::nullopt;

  auto claims = nlohmann::json::parse(*payload, nullptr, false);
  if (!claims.is_object()) return std::nullopt;
  auto seconds = std::chrono::duration_cast<std::chrono::seconds>(now.time_since_epoch()).count();
  if (auto exp = claims.find("exp"); exp != claims.end()) {
    // The second named by "exp" is already too late: with exp 100, 99 passes and 100 does not. For
    // "nbf" the named second is already valid.
    if (!exp->is_number() || seconds >= exp->get<double>()) return std::nullopt;
  }
  if (auto nbf = claims.find("nbf"); nbf != claims.end()) {
    if (!nbf->is_number() || seconds < nbf->get<double>()) return std::nullopt;
  }
  return claims;
}

}  // namespace auth
