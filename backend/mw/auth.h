#pragma once
// The authentication step and the access checks, as steps in front of the
// handlers: a check that fails ends the request with its error reply.
#include <memory>
#include <string>
#include <string_view>

#include "backend/auth/hs256.h"
#include "backend/http/request.h"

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

// Verifies the bearer token of the "Authorization" header with TokenAuth and,
// when it is valid and its "user_id" claim is non-empty text, stores "user_id"
// and "user_role" in the request context. Otherwise stores nothing: the
// request goes on without an identity.
class Authenticate final {
 public:
  explicit Authenticate(std::shared_ptr<const auth::HS256> TokenAuth)
      : TokenAuth(std::move(TokenAuth)) {}
  void operator()(http::Request& r) const;

 private:
  std::shared_ptr<const auth::HS256> TokenAuth;
};

// Ends the request with 401 "Authentication required" unless it carries a
// caller identity.
void RequireUser(const http::Request& r);

// Ends the request with 403 "Admin access required" unless the caller's role
// is exactly "admin".
void RequireAdmin(const http::Request& r);

// The caller's user id; ends the request with 401 like RequireUser when there
// is none.
std::string UserID(const http::Request& r);

}  // namespace mw
