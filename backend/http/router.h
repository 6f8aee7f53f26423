#pragma once
// Routes on method and path. A pattern is a path whose segments are literal
// or a parameter in braces ("/api/bookings/{id}/calendar"). An unknown path
// gets 404 and a known path with another method 405; neither reaches a handler.
// Every path also answers HEAD where it answers GET (the GET's handler runs and
// the server leaves out the body) and OPTIONS (204 with Allow), unless a route
// takes those methods itself.
#include <cstddef>
#include <functional>
#include <string>
#include <vector>

#include "backend/http/request.h"
#include "backend/http/response.h"

namespace http {

// A handler ends with a reply written to the ResponseWriter or by throwing
// StatusError; anything else it throws is answered 500.
using Handler = std::function<void(ResponseWriter&, Request&)>;
// A step in front of handlers (authentication, access checks). It may leave
// values in the request's context, or end the request by throwing StatusError.
using Step = std::function<void(Request&)>;

inline constexpr size_t kDefaultBodyLimit = 1 << 20;

struct RouteOptions {
  // The largest body the route accepts (413 above).
  size_t bodyLimit = kDefaultBodyLimit;
  // The handler reads the body as it arrives (Request::Body). Otherwise the
  // server reads and checks the whole body before the handler runs.
  bool streamsBody = false;
  // Run in order after the router's own steps, before the handler.
  std::vector<Step> steps;
  // The handler never waits (no statement, storage call or body read): it runs
  // at once on the I/O thread that read the request, takes no worker and is
  // never shed, so a liveness probe is answered even when every worker is busy.
  bool runsOnIoThread = false;
};

struct Route {
  std::string method;
  std::string pattern;  // as registered, "/api/bookings/{id}"
  std::vector<std::string> segments;
  Handler handler;
  RouteOptions options;
};

struct Match {
  const Route* route = nullptr;  // null: see status
  int status = 0;                // 404, 405, or 204 to OPTIONS, when route is null
  std::string allow;             // for 405 and 204: the methods the path accepts
  std::vector<std::pair<std::string, std::string>> params;
};

class Router {
 public:
  void Handle(std::string method, const std::string& pattern, Handler handler,
              RouteOptions options = {});
  // A step in front of every route.
  void Use(Step step) { steps_.push_back(std::move(step)); }

  Match Find(const std::string& method, const std::string& path) const;

  // Every route, in the order they were registered.
  const std::vector<Route>& Routes() const { return routes_; }

  // Runs the steps and the handler of a matched route.
  void Serve(const Match& match, ResponseWriter& w, Request& r) const;

  // Writes the reply of a request no route takes: 404, 405 with Allow, or the
  // 204 with Allow that answers OPTIONS.
  static void Answer(const Match& match, ResponseWriter& w);

 private:
  std::vector<Route> routes_;
  std::vector<Step> steps_;
};

}  // namespace http
