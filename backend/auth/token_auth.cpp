#include "backend/auth/token_auth.h"

#include <chrono>
#include <cstdint>

#include "backend/http/json.h"

namespace auth {

std::shared_ptr<const HS256> Init(const std::string& key) {
  if (key.empty()) throw MissingSigningKey();
  return std::make_shared<HS256>(key);
}

std::string GenerateToken(const HS256& TokenAuth, const std::string& userId,
                          const std::string& role) {
  auto now = std::chrono::system_clock::now();
  int64_t exp = std::chrono::duration_cast<std::chrono::seconds>(now.time_since_epoch()).count() +
                kTokenLifetimeSeconds;
  // Members in the order of their names; texts as every reply writes them, so
  // any bytes are signed (invalid UTF-8 as U+FFFD) rather than refused.
  http::JsonWriter claims;
  claims.BeginObject()
      .Member("exp", exp)
      .Member("role", role)
      .Member("user_id", userId)
      .EndObject();
  return TokenAuth.Sign(claims.Take());
}

}  // namespace auth
