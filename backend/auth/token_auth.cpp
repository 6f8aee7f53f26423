#include "backend/auth/token_auth.h"

#include <chrono>
#include <cstdlib>
#include <mutex>

namespace auth {

std::shared_ptr<const HS256> TokenAuth;

void Init() {
  static std::once_flag once;
  std::call_once(once, [] {
    if (TokenAuth) return;
    const char* key = std::getenv(kSigningKeyVariable);
    if (!key || !*key) throw MissingSigningKey();  // call_once lets a later call retry
    TokenAuth = std::make_shared<HS256>(key);
  });
}

std::string GenerateToken(const std::string& userId, const std::string& role) {
  auto now = std::chrono::system_clock::now();
  long long exp =
      std::chrono::duration_cast<std::chrono::seconds>(now.time_since_epoch()).count() +
      kTokenLifetimeSeconds;
  // Members in the order of their names: exp, role, user_id.
  nlohmann::ordered_json claims;
  claims["exp"] = exp;
  claims["role"] = role;
  claims["user_id"] = userId;
  return TokenAuth->Sign(claims.dump());
}

}  // namespace auth
