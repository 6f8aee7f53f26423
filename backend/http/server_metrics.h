#pragma once
// What the server counts per request: replies by method, route pattern and
// status, their durations, the requests in flight and the requests shed.
// Series are made up front for every route of the routers given, so a
// request only looks up its route and adds to atomics.
#include <array>
#include <chrono>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "backend/http/router.h"
#include "backend/metrics/registry.h"

namespace http {

enum class ShedReason { QueueFull, QueueWait, Deadline };

// The method as metrics and the access log name it: GET, HEAD, POST, PUT, DELETE, PATCH or
// OPTIONS as sent, any other "other", so a client can't fill either with texts of its choice.
std::string_view MethodLabel(std::string_view method);

class ServerMetrics {
 public:
  // Counts to nowhere, every request under "unmatched" (a server nobody scrapes).
  ServerMetrics();
  // The series of every route of the routers; the routers must be complete.
  explicit ServerMetrics(const std::vector<const Router*>& routers);
  ServerMetrics(const ServerMetrics&) = delete;
  ServerMetrics& operator=(const ServerMetrics&) = delete;

  // route is the matched route's pattern; anything else counts as "unmatched".
  void Replied(std::string_view method, const std::string& route, unsigned status,
               std::chrono::nanoseconds took);
  void Shed(ShedReason reason);
  void Started() { inFlight_.Add(1); }
  void Finished() { inFlight_.Add(-1); }

 private:
  friend void RegisterServerMetrics(metrics::Registry&, std::shared_ptr<const ServerMetrics>);
  friend std::string_view MethodLabel(std::string_view method);
  // The methods a label may name; any other is "other".
  static constexpr std::array<const char*, 8> kMethods = {"GET",    "HEAD",  "POST",    "PUT",
                                                          "DELETE", "PATCH", "OPTIONS", "other"};
  static constexpr unsigned kLowestStatus = 100, kStatuses = 500;

  struct MethodSeries {
    MethodSeries();
    metrics::Histogram duration;
    std::array<metrics::Counter, kStatuses> replies;  // by status from kLowestStatus
  };
  using RouteSeries = std::array<MethodSeries, kMethods.size()>;

  static size_t methodIndex(std::string_view method);
  void writeReplies(metrics::Samples& out) const;
  void writeDurations(metrics::Samples& out) const;

  std::map<std::string, RouteSeries, std::less<>> routes_;  // fixed once made
  metrics::Gauge inFlight_;
  std::array<metrics::Counter, 3> shed_;
};

// http_requests_total, http_request_duration_seconds, http_requests_in_flight
// and http_requests_shed_total.
void RegisterServerMetrics(metrics::Registry& registry,
                           std::shared_ptr<const ServerMetrics> server);

}  // namespace http
