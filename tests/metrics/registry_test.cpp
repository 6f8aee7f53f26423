// The text the registry writes: the Prometheus text format as its reference
// checker (promtool) reads it, and the values counted.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <string>

#include "backend/db/pool_metrics.h"
#include "backend/handlers/portfolio/images.h"
#include "backend/http/server_metrics.h"
#include "backend/internal/s3/store_metrics.h"
#include "backend/metrics/process.h"
#include "backend/metrics/registry.h"
#include "tests/support/promtool.h"

namespace {

using namespace std::chrono_literals;

TEST(RegistryTest, WritesEachKindOfSeries) {
  auto counter = std::make_shared<metrics::Counter>();
  auto gauge = std::make_shared<metrics::Gauge>();
  double bounds[] = {0.001, 0.5};
  auto histogram = std::make_shared<metrics::Histogram>(bounds);
  metrics::Registry registry;
  // One counter is registered under two label sets, so a single Add(3) shows as 3 in both series.
  // This label value holds a raw quote, backslash and newline, which must come out escaped or they
  // would break the line.
  registry.Add("jobs_total", "Jobs done.", {{"kind", "a\"b\\c\nd"}}, *counter, counter);
  registry.Add("jobs_total", "Jobs done.", {{"kind", "plain"}}, *counter, counter);
  registry.Add("queue_depth", "Jobs waiting.", {}, *gauge, gauge);
  registry.Add("job_seconds", "Job time.", {}, *histogram, histogram);
  registry.AddRead("ratio", "A read value.", metrics::Type::Gauge, {}, [] { return 0.25; });

  counter->Add(3);
  gauge->Add(-2);
  // Buckets are cumulative: the three observations fall in three different buckets, yet the
  // expected counts are 1, 2 and 3. The sum is in seconds: 0.001 + 0.2 + 2.5 = 2.701.
  histogram->Observe(1ms);     // the 0.001 bucket: a bound is inclusive
  histogram->Observe(200ms);   // 0.5
  histogram->Observe(2500ms);  // +Inf

  // Compares the entire output, so the order of families and the single HELP and TYPE pair above
  // the two jobs_total series are pinned as well as the values.
  EXPECT_EQ(registry.Text(),
            "# HELP jobs_total Jobs done.\n"
            "# TYPE jobs_total counter\n"
            "jobs_total{kind=\"a\\\"b\\\\c\\nd\"} 3\n"
            "jobs_total{kind=\"plain\"} 3\n"
            "# HELP queue_depth Jobs waiting.\n"
            "# TYPE queue_depth gauge\n"
            "queue_depth -2\n"
            "# HELP job_seconds Job time.\n"
            "# TYPE job_seconds histogram\n"
            "job_seconds_bucket{le=\"0.001\"} 1\n"
            "job_seconds_bucket{le=\"0.5\"} 2\n"
            "job_seconds_bucket{le=\"+Inf\"} 3\n"
            "job_seconds_sum 2.701\n"
            "job_seconds_count 3\n"
            "# HELP ratio A read value.\n"
            "# TYPE ratio gauge\n"
            "ratio 0.25\n")
      << "families in registration order, escaped label values, cumulative buckets";
}

// The first registration fixes the family as a counter. Asking for the same name as a gauge must
// throw std::logic_error, since a family has just one TYPE line in the output.
TEST(RegistryTest, RefusesANameAgainWithAnotherType) {
  auto counter = std::make_shared<metrics::Counter>();
  metrics::Registry registry;
  registry.Add("things_total", "Things.", {}, *counter, counter);
  EXPECT_THROW(
      registry.AddRead("things_total", "Things.", metrics::Type::Gauge, {}, [] { return 1.0; }),
      std::logic_error)
      << "one name, one type";
}

TEST(RegistryTest, ServerSeriesNameRoutePatternsAndSheddingReasons) {
  // The metrics get this router by raw pointer. Declared first, it is destroyed last, after the
  // registry and the server metrics.
  http::Router router;
  router.Handle("GET", "/api/bookings/{id}", [](http::ResponseWriter&, http::Request&) {});
  auto server = std::make_shared<http::ServerMetrics>(std::vector<const http::Router*>{&router});
  metrics::Registry registry;
  http::RegisterServerMetrics(registry, server);

  struct Case {
    const char* method;
    // A route pattern or a placeholder, not the path requested. That keeps the number of series
    // bounded however many booking ids are asked for.
    const char* route;
    unsigned status;
  } cases[] = {
      {"GET", "/api/bookings/{id}", 200},
      {"GET", "/api/bookings/{id}", 200},
      {"DELETE", "/api/bookings/{id}", 405},
      {"GET", "unmatched", 404},
      {"BREW", "-", 400},  // refused before routing, with a method nobody serves
  };
  // Every reply takes 3 ms, which is why the 0.005 bucket already counts the unmatched GET. The
  // two identical GET rows add up to 2 in one series, while the 405 keeps its pattern and gets a
  // series of its own through its method and status.
  for (const Case& c : cases) server->Replied(c.method, c.route, c.status, 3ms);
  // Just one reason is counted, yet the other two are expected at 0: a reason's series is written
  // before it first happens.
  server->Shed(http::ShedReason::QueueWait);
  // Raises the in-flight gauge to 1. The five replies above have no matching start and must not
  // show in it.
  server->Started();

  std::string text = registry.Text();
  // Each entry ends with its newline, so the value is matched whole: "1\n" cannot be satisfied by
  // 10. The BREW row is expected under method "other" and route "unmatched", which shows both of
  // its labels being replaced.
  for (const char* line : {
           "http_requests_total{method=\"GET\",route=\"/api/bookings/{id}\",status=\"200\"} 2\n",
           "http_requests_total{method=\"DELETE\",route=\"/api/bookings/{id}\",status=\"405\"} 1\n",
           "http_requests_total{method=\"GET\",route=\"unmatched\",status=\"404\"} 1\n",
           "http_requests_total{method=\"other\",route=\"unmatched\",status=\"400\"} 1\n",
           "http_request_duration_seconds_count{method=\"GET\",route=\"/api/bookings/{id}\"} 2\n",
           "http_request_duration_seconds_bucket{method=\"GET\",route=\"unmatched\",le=\"0.005\"} "
           "1\n",
           "http_requests_in_flight 1\n",
           "http_requests_shed_total{reason=\"queue_full\"} 0\n",
           "http_requests_shed_total{reason=\"queue_wait\"} 1\n",
           "http_requests_shed_total{reason=\"deadline\"} 0\n",
       }) {
    EXPECT_NE(text.find(line), std::string::npos) << "missing " << line << "in\n" << text;
  }
  EXPECT_EQ(text.find("BREW"), std::string::npos) << "a client's method is no label value";
}

// Every family a program registers, filled and empty, as promtool reads it.
TEST(RegistryTest, EveryFamilyOfTheProgramsPassesTheReferenceChecker) {
  if (!testsupport::PromtoolInstalled())
    GTEST_SKIP() << "promtool is not installed (scripts/install-deps)";
  http::Router router;
  router.Handle("GET", "/api/portfolio/tags", [](http::ResponseWriter&, http::Request&) {});
  auto server = std::make_shared<http::ServerMetrics>(std::vector<const http::Router*>{&router});
  metrics::Registry registry;
  metrics::AddProcessMetrics(registry);
  http::RegisterServerMetrics(registry, server);
  auto pool = db::NewPoolMetrics(registry);
  auto store = s3::NewStoreMetrics(registry);
  auto images = portfolio::NewImageProcessingHistogram(registry);

  // The first pass runs with nothing observed, because a scrape can come before any traffic and
  // zero counts and empty histograms must be valid too.
  auto [emptyStatus, emptyOut] = testsupport::PromtoolCheck(registry.Text());
  EXPECT_EQ(emptyStatus, 0) << "before anything was counted:\n" << emptyOut << registry.Text();

  server->Replied("GET", "/api/portfolio/tags", 200, 2ms);
  server->Replied("GET", "unmatched", 404, 1ms);
  pool->acquireWait.Observe(10us);
  // Moves only the in_use state, so the idle series is expected to stay at 0 below.
  pool->inUse.Add(1);
  store->head.duration.Observe(4ms);
  store->head.errors.Add();
  images->Observe(120ms);
  // Taken once, so that promtool and the searches below see the same text; process values such as
  // CPU time can change between two calls.
  std::string text = registry.Text();
  auto [status, out] = testsupport::PromtoolCheck(text);
  EXPECT_EQ(status, 0) << out << text;
  // Stricter than the exit status: any output at all from the checker fails the test.
  EXPECT_EQ(out, "") << "promtool found nothing to remark on";
  // The process entries stop at the space after the name because their values differ from run to
  // run. The others include the value and newline, as this test sets them.
  for (const char* family :
       {"process_resident_memory_bytes ", "process_cpu_seconds_total ", "process_open_fds ",
        "process_start_time_seconds ", "db_pool_connections{state=\"in_use\"} 1\n",
        "db_pool_connections{state=\"idle\"} 0\n", "db_pool_acquire_wait_seconds_count 1\n",
        "db_pool_acquire_timeouts_total 0\n", "db_statement_errors_total 0\n",
        "object_store_request_duration_seconds_count{operation=\"HeadObject\"} 1\n",
        "object_store_request_errors_total{operation=\"HeadObject\"} 1\n",
        "image_processing_duration_seconds_count 1\n"}) {
    EXPECT_NE(text.find(family), std::string::npos) << "missing " << family;
  }
}

}  // namespace
