#pragma once
// The authentication step and the two access checks handlers call.
#include <optional>
#include <string>
#include <string_view>

#include "backend/http/request.h"
#include "backend/http/response.h"

namespace mw {

// The key type of the caller's identity in the request context: a value
// stored under contextKey{"user_id"} is not found under a plain "user_id".
class contextKey {
 public:
  explicit contextKey(std::string_view text) : text_(text) {}
  std::string_view text() const { return text_; }

 private:
  std::string_view text_;
};

inline const contextKey kUserID{"user_id"};
inline const contextKey kUserRole{"user_role"};

// Verifies the bearer token of the "Authorization" header with auth::TokenAuth
// and, when it is valid and its "user_id" claim is non-empty text, stores
// "user_id" and "user_role" in the request context. Otherwise stores nothing.
void Authenticate(http::Request& r);

// The caller's user id; when there is none, replies 401 "Authentication
// required" and returns nullopt.
std::optional<std::string> RequireUser(http::ResponseWriter& w, const http::Request& r);

// True for the role "admin" exactly; otherwise replies 403 "Admin access required".
bool RequireAdmin(http::ResponseWriter& w, const http::Request& r);

}  // namespace mw
