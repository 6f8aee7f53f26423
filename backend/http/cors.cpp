#include "backend/http/cors.h"

#include <algorithm>

namespace http {
namespace {

// What a page may send besides the headers every browser allows: the token,
// JSON bodies, its own request identifier and a retry key.
constexpr const char* kAllowedRequestHeaders =
    "Authorization, Content-Type, X-Request-Id, Idempotency-Key";
// What a page may read besides the headers every browser shows: the request
// identifier to quote, when to retry, a calendar file's name, a path's methods.
constexpr const char* kExposedReplyHeaders =
    "X-Request-Id, Retry-After, Content-Disposition, Allow, Idempotent-Replayed";

bool listed(const CorsOptions& options, const std::string& origin) {
  return std::any_of(options.allowedOrigins.begin(), options.allowedOrigins.end(),
                     [&](const std::string& allowed) { return EqualsIgnoreCase(allowed, origin); });
}

}  // namespace

void AddCorsHeaders(const CorsOptions& options, const CorsRequest& request, ResponseWriter& w) {
  if (options.allowedOrigins.empty()) return;
  // Whether a reply names an origin depends on the request's Origin, so a
  // cache in between must keep replies apart by it, those without one included.
  w.Header().Add("Vary", "Origin");
  if (request.origin.empty() || !listed(options, request.origin)) return;
  w.Header().Set("Access-Control-Allow-Origin", request.origin);
  if (request.preflight && w.Status() == 204) {
    w.Header().Set("Access-Control-Allow-Methods", w.Header().Get("Allow"));
    w.Header().Set("Access-Control-Allow-Headers", kAllowedRequestHeaders);
    w.Header().Set("Access-Control-Max-Age", std::to_string(options.maxAge.count()));
    return;
  }
  w.Header().Set("Access-Control-Expose-Headers", kExposedReplyHeaders);
}

}  // namespace http
