#pragma once
// Cross-origin access for front ends served from another origin. A reply to a
// request from a listed origin names that origin in Access-Control-Allow-Origin;
// the answer to a preflight (OPTIONS with Access-Control-Request-Method) from
// one also names the methods of its path, the request headers a page may send
// and how long a browser may keep that answer. Other origins get no CORS
// header, and with no origin listed no reply changes at all.
#include <chrono>
#include <string>
#include <vector>

#include "backend/http/response.h"

namespace http {

struct CorsOptions {
  // Origins as browsers send them ("https://studio.example", "http://localhost:5173").
  std::vector<std::string> allowedOrigins;
  std::chrono::seconds maxAge{600};
};

// What of a request the CORS headers of its reply depend on.
struct CorsRequest {
  std::string origin;      // the Origin header; "" when absent
  bool preflight = false;  // OPTIONS carrying Access-Control-Request-Method
};

// Adds the CORS headers the reply in w should carry; a preflight's methods are
// those of the reply's Allow header.
void AddCorsHeaders(const CorsOptions& options, const CorsRequest& request, ResponseWriter& w);

}  // namespace http
