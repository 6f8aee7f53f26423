/*
 * Matches a request's path against the registered patterns segment by segment, then runs the route
 * found or writes the reply for none. Find yields a Match holding either a route with its
 * parameters or a status with the Allow list. A Match with a route goes to Serve, one without to
 * Answer. Routes are tried in the order they were registered.
 */
#include "backend/http/router.h"

#include <algorithm>

namespace http {
namespace {

std::vector<std::string> splitPath(const std::string& path) {
  std::vector<std::string> segments;
  size_t start = 1;  // paths begin with "/"
  // The "<=" keeps an empty last segment: "/a/" gives "a" and "", so it doesn't match the pattern
  // "/a", and "/" gives a single "".
  while (start <= path.size()) {
    size_t slash = path.find('/', start);
    if (slash == std::string::npos) slash = path.size();
    segments.push_back(path.substr(start, slash - start));
    start = slash + 1;
  }
  return segments;
}

bool isParameter(const std::string& segment) {
  // A parameter needs a name, so "{}" is taken literally.
  return segment.size() > 2 && segment.front() == '{' && segment.back() == '}';
}

}  // namespace

void Router::Handle(std::string method, const std::string& pattern, Handler handler,
                    RouteOptions options) {
  routes_.push_back(Route{std::move(method), pattern, splitPath(pattern), std::move(handler),
                          std::move(options)});
}

Match Router::Find(const std::string& method, const std::string& path) const {
  Match result;
  if (path.empty() || path.front() != '/') {
    result.status = 404;
    return result;
  }
  std::vector<std::string> segments = splitPath(path);
  std::vector<std::string> methods;
  Match get;  // the GET route of the path, which also answers HEAD
  for (const Route& route : routes_) {
    if (route.segments.size() != segments.size()) continue;
    std::vector<std::pair<std::string, std::string>> params;
    bool matched = true;
    for (size_t i = 0; i < segments.size() && matched; ++i) {
      // Decoding after the split keeps an escaped slash inside its segment: "a%2Fb" under "{id}"
      // gives "a/b". A malformed escape matches no route and so ends in 404.
      auto decoded = PercentDecode(segments[i], false);
      if (!decoded) {
        matched = false;
      } else if (isParameter(route.segments[i])) {
        params.emplace_back(route.segments[i].substr(1, route.segments[i].size() - 2), *decoded);
      } else {
        matched = route.segments[i] == *decoded;
      }
    }
    if (!matched) continue;
    // The first full match wins, so a literal route has to be registered before a parameter route
    // that would also take its path.
    if (route.method == method) {
      // Points into routes_: a Handle call made afterwards may reallocate the vector and leave
      // this pointer dangling.
      result.route = &route;
      result.params = std::move(params);
      return result;
    }
    // Only remembered here, as a HEAD route registered further on still takes precedence.
    if (route.method == "GET" && !get.route) {
      get.route = &route;
      get.params = std::move(params);
    }
    methods.push_back(route.method);
  }
  if (methods.empty()) {
    result.status = 404;
    return result;
  }
  if (method == "HEAD" && get.route) return get;
  auto has = [&](const char* m) {
    return std::find(methods.begin(), methods.end(), m) != methods.end();
  };
  // A path with just a GET route ends up with "GET, HEAD, OPTIONS".
  if (get.route && !has("HEAD")) methods.push_back("HEAD");
  if (!has("OPTIONS")) methods.push_back("OPTIONS");
  for (const std::string& m : methods) {
    if (!result.allow.empty()) result.allow += ", ";
    result.allow += m;
  }
  result.status = method == "OPTIONS" ? 204 : 405;
  return result;
}

// Needs a match whose route is set. Path values go in first so that steps can read them, and a
// step that throws keeps the later steps and the handler from running.
void Router::Serve(const Match& match, ResponseWriter& w, Request& r) const {
  for (const auto& [name, value] : match.params) r.SetPathValue(name, value);
  for (const Step& step : steps_) step(r);
  for (const Step& step : match.route->options.steps) step(r);
  match.route->handler(w, r);
}

void Router::Answer(const Match& match, ResponseWriter& w) {
  if (match.status == 204) {
    w.Header().Set("Allow", match.allow);
    w.WriteHeader(204);
    return;
  }
  if (match.status == 405) {
    w.Header().Set("Allow", match.allow);
    Error(w, 405, "Method Not Allowed");
    return;
  }
  Error(w, 404, "404 page not found");
}

}  // namespace http
