/*
 * Turns a bearer token into a caller identity in the request context and checks that identity
 * later. Authenticate must run before the Require checks and UserID, which see only what it
 * stored; it rejects nothing itself.
 */
#include "backend/mw/auth.h"

#include <chrono>
#include <optional>

#include "backend/http/status_error.h"

namespace mw {
namespace {

constexpr std::string_view kBearerPrefix = "Bearer ";

// The text stored under key, or nullopt when absent or not text.
std::optional<std::string> contextText(const http::Request& r, const contextKey& key) {
  const std::any* value = r.Ctx().Get(key);
  if (!value) return std::nullopt;
  // The pointer form of any_cast gives null on another type instead of throwing, so values must be
  // stored as std::string to be found.
  if (const auto* text = std::any_cast<std::string>(value)) return *text;
  return std::nullopt;
}

}  // namespace

void Authenticate::operator()(http::Request& r) const {
  std::string header = r.Header().Get("Authorization");
  // The prefix match is case-sensitive, and a header shorter than the prefix simply fails it.
  // Without a TokenAuth no request gets an identity.
  if (header.compare(0, kBearerPrefix.size(), kBearerPrefix) != 0 || !TokenAuth) return;
  auto claims = TokenAuth->Verify(std::string_view(header).substr(kBearerPrefix.size()),
                                  std::chrono::system_clock::now());
  if (!claims) return;
  auto userID = claims->find("user_id");
  if (userID == claims->end() || !userID->is_string()) return;
  std::string id = userID->get<std::string>();
  if (id.empty()) return;
  auto role = claims->find("role");
  r.Ctx().Set(kUserID, id);
  // A missing or non-text role is stored as empty text, which RequireAdmin refuses.
  r.Ctx().Set(kUserRole, (role != claims->end() && role->is_string()) ? role->get<std::string>()
                                                                      : std::string());
}

std::string UserID(const http::Request& r) {
  auto id = contextText(r, kUserID);
  if (!id || id->empty()) http::Fail(401, "Authentication required");
  return *id;
}

void RequireUser(const http::Request& r) { UserID(r); }

void RequireAdmin(const http::Request& r) {
  // A request without identity yields nullopt, which also differs from "admin", so it gets 403
  // rather than 401.
  if (contextText(r, kUserRole) != "admin") http::Fail(403, "Admin access required");
}

}  // namespace mw
