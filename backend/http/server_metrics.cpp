/*
 * Counts replies, their durations and shed requests, and exposes them to a metrics registry. The
 * constructors fill routes_ with one entry per pattern plus a catch-all; Replied then looks
 * entries up without adding any. Within an entry, methodIndex picks the series, so the set of
 * labels stays bounded whatever clients send. At registration the write methods are wrapped in
 * callbacks that walk the same map.
 */
#include "backend/http/server_metrics.h"

namespace http {
namespace {

// From a millisecond to half a minute: cheap routes answer in well under a
// millisecond, uploads may take seconds.
constexpr double kDurationBounds[] = {0.0005, 0.001, 0.0025, 0.005, 0.01, 0.025, 0.05, 0.1,
                                      0.25,   0.5,   1,      2.5,   5,    10,    30};

// Replies whose route isn't in the map are counted under this label.
constexpr const char* kUnmatched = "unmatched";
// Indexed by ShedReason's numeric value, so the order here must follow that enum.
constexpr const char* kShedReasons[] = {"queue_full", "queue_wait", "deadline"};

}  // namespace

std::string_view MethodLabel(std::string_view method) {
  return ServerMetrics::kMethods[ServerMetrics::methodIndex(method)];
}

ServerMetrics::MethodSeries::MethodSeries() : duration(kDurationBounds) {}

// Replied falls back to this entry and dereferences it unchecked, so it has to exist in every
// instance.
ServerMetrics::ServerMetrics() { routes_.try_emplace(kUnmatched); }

ServerMetrics::ServerMetrics(const std::vector<const Router*>& routers) : ServerMetrics() {
  for (const Router* router : routers) {
    // Several methods may share a pattern; try_emplace leaves the existing entry in place, and
    // they are told apart by method index.
    for (const Route& route : router->Routes()) routes_.try_emplace(route.pattern);
  }
}

size_t ServerMetrics::methodIndex(std::string_view method) {
  // Stops short of the last entry, which is the label for any method not listed before it.
  for (size_t i = 0; i + 1 < kMethods.size(); ++i) {
    if (method == kMethods[i]) return i;
  }
  return kMethods.size() - 1;
}

void ServerMetrics::Replied(std::string_view method, const std::string& route, unsigned status,
                            std::chrono::nanoseconds took) {
  auto found = routes_.find(route);
  if (found == routes_.end()) found = routes_.find(kUnmatched);
  MethodSeries& series = found->second[methodIndex(method)];
  series.duration.Observe(took);
  // Keeps the index inside the replies array. A status outside the range still counts in the
  // duration, so the two totals can differ.
  if (status >= kLowestStatus && status < kLowestStatus + kStatuses) {
    series.replies[status - kLowestStatus].Add();
  }
}

void ServerMetrics::Shed(ShedReason reason) { shed_[static_cast<size_t>(reason)].Add(); }

void ServerMetrics::writeReplies(metrics::Samples& out) const {
  for (const auto& [pattern, methods] : routes_) {
    for (size_t m = 0; m < methods.size(); ++m) {
      for (unsigned i = 0; i < kStatuses; ++i) {
        uint64_t count = methods[m].replies[i].Value();
        // Combinations that never occurred are left out, which keeps the output far smaller than
        // routes times methods times statuses.
        if (count == 0) continue;
        out.Value({{"method", kMethods[m]},
                   {"route", pattern},
                   {"status", std::to_string(kLowestStatus + i)}},
                  count);
      }
    }
  }
}

void ServerMetrics::writeDurations(metrics::Samples& out) const {
  for (const auto& [pattern, methods] : routes_) {
    for (size_t m = 0; m < methods.size(); ++m) {
      // A histogram without observations is skipped, as its buckets would all be zero.
      if (methods[m].duration.Read().count == 0) continue;
      out.Observations({{"method", kMethods[m]}, {"route", pattern}}, methods[m].duration);
    }
  }
}

void RegisterServerMetrics(metrics::Registry& registry,
                           std::shared_ptr<const ServerMetrics> server) {
  // The callback's copy of the shared pointer keeps the counters alive for as long as the registry
  // holds the callback.
  registry.AddFamily(
      "http_requests_total", "HTTP replies sent, by method, route pattern and status.",
      metrics::Type::Counter, [server](metrics::Samples& out) { server->writeReplies(out); });
  registry.AddFamily("http_request_duration_seconds",
                     "Time from the end of a request's header to the end of its reply.",
                     metrics::Type::Histogram,
                     [server](metrics::Samples& out) { server->writeDurations(out); });
  // The gauge is passed by reference into the object, so its owner goes along with it.
  registry.Add("http_requests_in_flight", "Requests handed to a worker and not yet answered.", {},
               server->inFlight_, server);
  // One family with a sample per reason, told apart by the label. shed_ must have no more entries
  // than kShedReasons, or the lookup runs past its end.
  for (size_t i = 0; i < server->shed_.size(); ++i) {
    registry.Add("http_requests_shed_total",
                 "Requests answered 503 without running: the worker queue was full, the wait "
                 "for a worker ran out, or the request's deadline passed before it started.",
                 {{"reason", kShedReasons[i]}}, server->shed_[i], server);
  }
}

}  // namespace http
