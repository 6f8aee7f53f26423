#pragma once
// Routes on method and path. A pattern is a path whose segments are literal
// or a parameter in braces ("/api/bookings/{id}/calendar"). An unknown path
// gets 404 and a known path with another method 405; neither reaches a handler.
#include <cstddef>
#include <string>
#include <vector>

#include "backend/http/request.h"
#include "backend/http/response.h"

namespace http {

using Handler = void (*)(ResponseWriter&, Request&);
// Runs before every handler (the authentication step).
using Middleware = void (*)(Request&);

inline constexpr size_t kDefaultBodyLimit = 1 << 20;

struct Route {
  std::string method;
  std::vector<std::string> segments;
  Handler handler;
  size_t bodyLimit;
};

struct Match {
  const Route* route = nullptr;  // null: see status
  int status = 0;                // 404 or 405 when route is null
  std::string allow;             // for 405: the methods the path accepts
  std::vector<std::pair<std::string, std::string>> params;
};

class Router {
 public:
  void Handle(std::string method, const std::string& pattern, Handler handler,
              size_t bodyLimit = kDefaultBodyLimit);
  void Use(Middleware middleware) { middleware_.push_back(middleware); }

  Match Find(const std::string& method, const std::string& path) const;

  // Runs the middleware and the handler of a matched route.
  void Serve(const Match& match, ResponseWriter& w, Request& r) const;

  // Writes the 404 or 405 reply of an unmatched request.
  static void Refuse(const Match& match, ResponseWriter& w);

 private:
  std::vector<Route> routes_;
  std::vector<Middleware> middleware_;
};

}  // namespace http
