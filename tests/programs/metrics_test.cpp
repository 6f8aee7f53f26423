// The programs' metrics as an operator scrapes them: on the program's own
// port or, with METRICS_ADDR, only on a listener of their own; read by the
// reference checker and by a real Prometheus server.
#include <gtest/gtest.h>

#include <chrono>
#include <map>
#include <string>
#include <thread>

#include "backend/config/env.h"
#include "tests/programs/program.h"
#include "tests/programs/prometheus.h"
#include "tests/support/database.h"
#include "tests/support/http.h"
#include "tests/support/promtool.h"

namespace {

using namespace std::chrono_literals;
using testsupport::FreePort;
using testsupport::Program;

// The status and body of one GET on a new connection.
std::pair<int, std::string> get(unsigned short port, const std::string& target) {
  std::string raw = testsupport::SendRaw(
      port, "GET " + target + " HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n");
  // A status line such as "HTTP/1.1 200 OK" has its code at offsets 9 to 11, so 12 bytes are the
  // least that can hold one. Anything shorter, an empty reply included, gives status 0, which
  // matches no expected status.
  if (raw.size() < 12) return {0, raw};
  size_t body = raw.find("\r\n\r\n");
  return {std::stoi(raw.substr(9, 3)), body == std::string::npos ? "" : raw.substr(body + 4)};
}

// The child gets only the variables in this map, because Program passes it to execve as the whole
// environment. The database and S3 settings are therefore copied by name from the test's own
// environment; one left out here would be unset in the program.
std::map<std::string, std::string> programEnv(unsigned short port) {
  std::map<std::string, std::string> env = {{"JWT_SECRET", "metrics-test-secret"},
                                            {"LISTEN_ADDR", "127.0.0.1"},
                                            {"PORT", std::to_string(port)}};
  for (const char* name :
       {"POSTGRES_USER", "POSTGRES_PASSWORD", "POSTGRES_HOST", "POSTGRES_PORT", "POSTGRES_DB",
        "S3_ENDPOINT", "S3_ACCESS_KEY_ID", "S3_SECRET_ACCESS_KEY", "S3_PUBLIC_URL"}) {
    env[name] = config::Getenv(name);
  }
  return env;
}

class ProgramMetricsTest : public testsupport::DatabaseTest {};

TEST_F(ProgramMetricsTest, MetricsAddrKeepsTheOperationalRoutesOffThePublicPort) {
  unsigned short port = FreePort(), operations = FreePort();
  auto env = programEnv(port);
  env["METRICS_ADDR"] = "127.0.0.1:" + std::to_string(operations);
  Program bookings("bookings", {}, env);
  ASSERT_TRUE(bookings.WaitForLog(
      "bookings operations listening on http://127.0.0.1:" + std::to_string(operations), 10s))
      << bookings.Err();

  // Every row is one counted request, so the totals checked further down depend on this table. The
  // four 404 rows are the four "unmatched" requests expected there; a new row with an unknown path
  // would raise that number.
  struct Case {
    unsigned short port;
    const char* path;
    int status;
  } cases[] = {
      {port, "/metrics", 404},
      {port, "/healthz", 404},
      {port, "/readyz", 404},
      {operations, "/metrics", 200},
      {operations, "/healthz", 200},
      {operations, "/readyz", 200},
      {operations, "/api/bookings", 404},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(get(c.port, c.path).first, c.status)
        << c.path << " on the " << (c.port == port ? "public" : "operations") << " port";
  }
  // No Authorization header is sent, so the route matches and answers 401. These three requests
  // are counted under the route's own name, whereas the same path on the operations port was
  // counted as unmatched.
  for (int i = 0; i < 3; ++i) EXPECT_EQ(get(port, "/api/bookings").first, 401);
  // Read last, after all the requests above, and from the operations port, though most of the
  // counted requests went to the other one: both listeners feed the same counters.
  std::string text = get(operations, "/metrics").second;
  EXPECT_NE(
      text.find("http_requests_total{method=\"GET\",route=\"/api/bookings\",status=\"401\"} 3\n"),
      std::string::npos)
      << "the public port's requests are counted:\n"
      << text;
  EXPECT_NE(text.find("http_requests_total{method=\"GET\",route=\"unmatched\",status=\"404\"} 4\n"),
            std::string::npos)
      << "the three operational paths asked on the public port are unmatched there, as is "
         "/api/bookings on the operations port:\n"
      << text;
  bookings.Signal(SIGTERM);
  EXPECT_EQ(bookings.Wait(10s), 0);
}

TEST_F(ProgramMetricsTest, PrometheusScrapesTheCountsOfTheRequestsSent) {
  if (!testsupport::Prometheus::Installed()) GTEST_SKIP() << "prometheus is not installed";
  unsigned short port = FreePort();
  Program portfolio("portfolio", {}, programEnv(port));
  ASSERT_TRUE(portfolio.WaitForLog("listening on http://127.0.0.1:" + std::to_string(port), 10s))
      << portfolio.Err();

  // The route is the label expected in the metrics, not the path sent: the query string is
  // dropped, the image id becomes {id}, and a path with an extra segment falls to "unmatched".
  // Each row needs its own pair of route and status, since the loop below waits for as many
  // distinct pairs as there are rows.
  struct Sent {
    const char* path;
    const char* route;
    int status;
    int times;
  } sent[] = {
      {"/api/portfolio/tags?q=na", "/api/portfolio/tags", 200, 4},
      {"/api/portfolio/images/portfolio%2F1.jpg", "/api/portfolio/images/{id}", 404, 2},
      {"/api/portfolio/images/7/extra", "unmatched", 404, 1},
      {"/readyz", "/readyz", 200, 1},
  };
  for (const Sent& s : sent) {
    for (int i = 0; i < s.times; ++i) ASSERT_EQ(get(port, s.path).first, s.status) << s.path;
  }

  // This request and Prometheus's own scrapes are counted too, under /metrics, which is why the
  // query below leaves that route out.
  auto [checked, remarks] = testsupport::PromtoolCheck(get(port, "/metrics").second);
  EXPECT_EQ(checked, 0) << remarks;
  EXPECT_EQ(remarks, "") << "the reference checker has nothing to remark";

  testsupport::Prometheus prometheus(port, "portfolio");
  ASSERT_TRUE(prometheus.WaitUntilReady(30s)) << prometheus.Log();
  // Scrapes come every 200 ms; the counts are final, so the first scrape that
  // has them all shows them as sent.
  std::map<std::pair<std::string, std::string>, int> seen;
  auto until = std::chrono::steady_clock::now() + 30s;
  while (seen.size() < std::size(sent) && std::chrono::steady_clock::now() < until) {
    std::this_thread::sleep_for(200ms);
    nlohmann::json data = prometheus.Query(
        "sum by (route, status) (http_requests_total{job=\"portfolio\",route!=\"/metrics\"})");
    // A null result is retried until the deadline.
    if (data.is_null()) continue;
    // Starting afresh on each pass keeps the map to the answer of a single query, so nothing from
    // an earlier one lingers in the size check.
    seen.clear();
    // Each series of the answer carries its labels under "metric" and a pair of timestamp and
    // value under "value". The value is a JSON string, hence the conversion from text.
    for (const auto& series : data["result"]) {
      seen[{series["metric"]["route"], series["metric"]["status"]}] =
          std::stoi(series["value"][1].get<std::string>());
    }
  }
  // Looking up a missing pair with [] inserts it with a count of 0, so a route that never showed
  // up fails here as 0 against the number sent. After this loop the map holds all the sent pairs
  // plus whatever else was scraped, so the size check that follows fails only on an extra pair.
  for (const Sent& s : sent) {
    EXPECT_EQ((seen[{s.route, std::to_string(s.status)}]), s.times)
        << s.route << " " << s.status << " as Prometheus has it";
  }
  EXPECT_EQ(seen.size(), std::size(sent)) << "no other route was counted";

  nlohmann::json up = prometheus.Query("up{job=\"portfolio\"}");
  ASSERT_FALSE(up.is_null());
  ASSERT_EQ(up["result"].size(), 1u);
  EXPECT_EQ(up["result"][0]["value"][1], "1") << "every scrape succeeds";
  portfolio.Signal(SIGTERM);
  EXPECT_EQ(portfolio.Wait(10s), 0);
}

}  // namespace
