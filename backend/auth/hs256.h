#pragma once
// HS256 JSON Web Tokens in the compact form: signing and verification.
// Only "HS256" is accepted; "none" and every other algorithm are refused.
#include <chrono>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>

namespace auth {

std::string Base64UrlEncode(std::string_view bytes);
std::optional<std::string> Base64UrlDecode(std::string_view text);

class HS256 {
 public:
  explicit HS256(std::string key) : key_(std::move(key)) {}

  // header.claims.signature over the given claims JSON text.
  std::string Sign(std::string_view claimsJson) const;

  // The claims of a token whose header names HS256, whose signature matches,
  // and whose "exp" (when present) has not passed at now; nullopt otherwise.
  std::optional<nlohmann::json> Verify(std::string_view token,
                                       std::chrono::system_clock::time_point now) const;

 private:
  std::string key_;
};

}  // namespace auth
