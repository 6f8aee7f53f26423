// The program's instruments (backend/metrics) beside prometheus-cpp's on what a server does per
// request, at 1, 2 and 4 threads counting into the same series (one busy route). Built and run by
// bench/metrics_registry/run.sh.
//
//   histogram     one duration observed, with the server's request-duration buckets: ours is
//                 two relaxed atomic additions, prometheus-cpp's Histogram::Observe takes the
//                 histogram's mutex.
//   by_labels     one reply counted under {method, route, status} the way each library is used
//                 by a server: ours finds the route's series in a map made at start-up (no lock,
//                 as http::ServerMetrics::Replied does) and adds to an atomic; prometheus-cpp
//                 calls Family::Add with the labels (the family's mutex and a hash of the labels)
//                 and then Counter::Increment.
//   kept_series   the same reply counted through a series pointer kept from start-up: an atomic
//                 addition for both (prometheus-cpp's Counter is a Gauge, a compare-and-swap loop
//                 on a double).
#include <benchmark/benchmark.h>
#include <prometheus/counter.h>
#include <prometheus/family.h>
#include <prometheus/histogram.h>
#include <prometheus/registry.h>

#include <array>
#include <chrono>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "backend/metrics/instruments.h"

namespace {

// The buckets of http_request_duration_seconds (backend/http/server_metrics.cpp).
constexpr double kDurationBounds[] = {0.0005, 0.001, 0.0025, 0.005, 0.01, 0.025, 0.05, 0.1,
                                      0.25,   0.5,   1,      2.5,   5,    10,    30};

// The route patterns a server knows at start-up; requests go to kBusyRoute.
const std::vector<std::string> kRoutes = {
    "/healthz",
    "/metrics",
    "/api/bookings",
    "/api/bookings/{id}",
    "/api/bookings/{id}/calendar",
    "/api/bookings/{id}/cancel",
    "/api/availability",
    "/api/services",
    "/api/admin/bookings",
    "/api/admin/payments",
    "/api/admin/notifications",
    "/api/portfolio/images",
    "/api/portfolio/images/{key}",
    "/api/portfolio/tags",
};
const std::string kBusyRoute = "/api/bookings/{id}";
const std::string kMethod = "GET";
const std::string kStatus = "200";

// Request durations spread over the buckets, cycled through so the bucket search varies.
constexpr std::array<std::chrono::nanoseconds, 8> kDurations = {
    std::chrono::microseconds(180),  std::chrono::microseconds(420),
    std::chrono::microseconds(900),  std::chrono::microseconds(1700),
    std::chrono::microseconds(3200), std::chrono::microseconds(7400),
    std::chrono::milliseconds(31),   std::chrono::milliseconds(260)};

std::array<double, kDurations.size()> durationsInSeconds() {
  std::array<double, kDurations.size()> seconds{};
  for (size_t i = 0; i < kDurations.size(); ++i) {
    seconds[i] = std::chrono::duration<double>(kDurations[i]).count();
  }
  return seconds;
}

// Ours: per route, the counters of the statuses, made before any request (the shape of
// http::ServerMetrics, reduced to one method).
struct RouteSeries {
  std::array<metrics::Counter, 500> replies;  // by status from 100
};
std::map<std::string, RouteSeries, std::less<>>& ourRoutes() {
  static auto* routes = [] {
    auto* made = new std::map<std::string, RouteSeries, std::less<>>;
    for (const auto& route : kRoutes) made->try_emplace(route);
    return made;
  }();
  return *routes;
}

metrics::Histogram& ourHistogram() {
  static auto* histogram = new metrics::Histogram(kDurationBounds);
  return *histogram;
}

// prometheus-cpp: one registry with the two families, every route's series added up front too.
struct Prometheus {
  prometheus::Registry registry;
  prometheus::Family<prometheus::Counter>& replies =
      prometheus::BuildCounter().Name("http_requests_total").Help("Replies.").Register(registry);
  prometheus::Family<prometheus::Histogram>& durations = prometheus::BuildHistogram()
                                                             .Name("http_request_duration_seconds")
                                                             .Help("Durations.")
                                                             .Register(registry);
  prometheus::Histogram& busyDuration;

  Prometheus()
      : busyDuration(durations.Add({{"method", kMethod}, {"route", kBusyRoute}},
                                   prometheus::Histogram::BucketBoundaries(
                                       std::begin(kDurationBounds), std::end(kDurationBounds)))) {
    for (const auto& route : kRoutes) {
      replies.Add({{"method", kMethod}, {"route", route}, {"status", kStatus}});
    }
  }
};
Prometheus& prometheusSeries() {
  static auto* series = new Prometheus;
  return *series;
}

void histogram_ours(benchmark::State& state) {
  metrics::Histogram& histogram = ourHistogram();
  size_t i = 0;
  for (auto _ : state) histogram.Observe(kDurations[i++ % kDurations.size()]);
}

void histogram_prometheus(benchmark::State& state) {
  prometheus::Histogram& histogram = prometheusSeries().busyDuration;
  const auto seconds = durationsInSeconds();
  size_t i = 0;
  for (auto _ : state) histogram.Observe(seconds[i++ % seconds.size()]);
}

void by_labels_ours(benchmark::State& state) {
  auto& routes = ourRoutes();
  const unsigned status = 200;
  for (auto _ : state) {
    auto found = routes.find(kBusyRoute);
    benchmark::DoNotOptimize(found);
    found->second.replies[status - 100].Add();
  }
}

void by_labels_prometheus(benchmark::State& state) {
  auto& family = prometheusSeries().replies;
  for (auto _ : state) {
    family.Add({{"method", kMethod}, {"route", kBusyRoute}, {"status", kStatus}}).Increment();
  }
}

void kept_series_ours(benchmark::State& state) {
  metrics::Counter& counter = ourRoutes().find(kBusyRoute)->second.replies[200 - 100];
  for (auto _ : state) counter.Add();
}

void kept_series_prometheus(benchmark::State& state) {
  prometheus::Counter& counter = prometheusSeries().replies.Add(
      {{"method", kMethod}, {"route", kBusyRoute}, {"status", kStatus}});
  for (auto _ : state) counter.Increment();
}

// Wall time per operation as each thread sees it: with threads waiting on a lock it grows, with
// threads running side by side on free cores it stays.
#define REGISTRY_BENCHMARK(name) BENCHMARK(name)->Threads(1)->Threads(2)->Threads(4)->UseRealTime()

REGISTRY_BENCHMARK(histogram_ours);
REGISTRY_BENCHMARK(histogram_prometheus);
REGISTRY_BENCHMARK(by_labels_ours);
REGISTRY_BENCHMARK(by_labels_prometheus);
REGISTRY_BENCHMARK(kept_series_ours);
REGISTRY_BENCHMARK(kept_series_prometheus);

}  // namespace

BENCHMARK_MAIN();
