// libFuzzer target for the bearer token decoder: nothing may crash, base64url
// decoding takes only the canonical text (what it decodes encodes back to the
// same text), and a correctly signed token is accepted exactly when its header
// names HS256 and its claims are a JSON object whose "exp" and "nbf" admit now.
//
// Input: the bytes are tried as a token as sent; then one byte for the length of
// a header text, the header, and the claims text after it, signed here with the
// fuzzer's key.
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>

#include "backend/auth/hs256.h"
#include "backend/crypto/hmac.h"

namespace {

using nlohmann::json;

// The key the seed tokens in tests/fuzz/corpus/token_fuzz were signed with.
constexpr std::string_view kKey = "fuzz-signing-key";
// 2023-11-14T22:13:20Z: the seeds' "exp" and "nbf" lie on both sides.
const auto kNow = std::chrono::system_clock::time_point(std::chrono::seconds(1700000000));
constexpr double kNowSeconds = 1700000000;

// Stops the run, naming the rule the input broke.
void check(bool ok, const char* rule) {
  if (ok) return;
  std::fprintf(stderr, "broken: %s\n", rule);
  std::abort();
}

void checkBase64(std::string_view text) {
  if (auto bytes = auth::Base64UrlDecode(text)) {
    check(auth::Base64UrlEncode(*bytes) == text, "decoded text encodes back to itself");
    check(bytes->size() == text.size() * 6 / 8, "base64url carries 6 bits a character");
  }
  auto back = auth::Base64UrlDecode(auth::Base64UrlEncode(text));
  check(back && *back == text, "encoded bytes decode back");
}

// Whether a correctly signed token with this header and these claims should
// pass, by the rules written out again: the header an object whose "alg" is the
// string "HS256", the claims an object, "exp" a number after now and "nbf" a
// number not after it, each when present.
bool shouldPass(std::string_view header, std::string_view claims) {
  json h = json::parse(header, nullptr, false);
  json c = json::parse(claims, nullptr, false);
  if (!h.is_object() || !c.is_object()) return false;
  if (!h.contains("alg") || h["alg"] != "HS256") return false;
  if (c.contains("exp") && !(c["exp"].is_number() && c["exp"].get<double>() > kNowSeconds))
    return false;
  if (c.contains("nbf") && !(c["nbf"].is_number() && c["nbf"].get<double>() <= kNowSeconds))
    return false;
  return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const auth::HS256 authority{std::string(kKey)};
  std::string_view input(reinterpret_cast<const char*>(data), size);
  checkBase64(input);

  // As sent: only the seeds carry a signature that matches, and what passes
  // must hold claims that are an object.
  if (auto claims = authority.Verify(input, kNow))
    check(claims->is_object(), "accepted claims are an object");

  if (size < 1) return 0;
  size_t headerLength = std::min<size_t>(data[0], size - 1);
  std::string_view header = input.substr(1, headerLength);
  std::string_view claims = input.substr(1 + headerLength);
  std::string signingInput = auth::Base64UrlEncode(header) + "." + auth::Base64UrlEncode(claims);
  std::string token =
      signingInput + "." + auth::Base64UrlEncode(crypto::HmacSha256(kKey, signingInput));
  auto verified = authority.Verify(token, kNow);
  check(verified.has_value() == shouldPass(header, claims),
        "a signed token passes exactly when its header and claims should");
  if (verified) check(*verified == json::parse(claims), "the claims passed are the claims signed");

  // The same token signed with another key, or cut short, never passes.
  check(!auth::HS256("another-key").Verify(token, kNow),
        "a token signed with another key never passes");
  check(!authority.Verify(std::string_view(token).substr(0, token.size() - 1), kNow),
        "a token cut short never passes");
  return 0;
}
