// A request's deadline and cancellation reach its statements on a real
// database: a table held by another session neither piles requests up past
// their deadline nor keeps statements of departed clients running.
#include <gtest/gtest.h>

#include <boost/asio.hpp>
#include <chrono>
#include <future>
#include <pqxx/pqxx>
#include <thread>
#include <vector>

#include "backend/db/scratch/scratch.h"
#include "backend/metrics/registry.h"
#include "tests/support/routes.h"

namespace {

namespace asio = boost::asio;
using tcp = asio::ip::tcp;
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

// The bookings routes on a small pool and a short deadline, as a loaded
// instance would meet them.
class LockedTableTest : public testsupport::DatabaseTest {
 protected:
  // Serves both as the server's request timeout and as the bound the tests measure against, so the
  // two cannot drift apart.
  static constexpr auto kDeadline = 2s;

  void SetUp() override {
    DatabaseTest::SetUp();
    // A skip or fatal failure in the base SetUp only returns from that function, so this one must
    // stop itself before it queries a database that may not be there.
    if (IsSkipped() || HasFatalFailure()) return;
    user_ = Scratch()
                .Query({},
                       "INSERT INTO users (account_role) VALUES ('verified_email') "
                       "RETURNING id")[0][0]
                .as<std::string>();
    bookings::Deps deps = testsupport::BookingsDeps();
    db::PoolOptions pool;
    pool.connectionString = db::ScratchConnectionString();
    // Fewer connections than the six workers, so under load some workers have to wait for one.
    pool.size = 3;
    pool.acquireTimeout = 5s;  // longer than the deadline: the deadline must win
    pool.metrics = poolMetrics_;
    deps.DB = std::make_shared<db::ConnectionPool>(pool);
    pool_ = deps.DB;
    bookings::RegisterRoutes(router_, deps);
    http::ServerOptions options;
    options.workers = 6;
    options.requestTimeout = kDeadline;
    // Half the deadline, so a request that finds no free worker can be turned away before its two
    // seconds are up.
    options.queueTimeout = 1s;
    options.metrics =
        std::make_shared<http::ServerMetrics>(std::vector<const http::Router*>{&router_});
    // Ties the server's counters to the registry whose text counted() reads. The pool's figures
    // are not registered here; the tests read them through poolMetrics_.
    http::RegisterServerMetrics(registry_, options.metrics);
    server_ = std::make_unique<testsupport::TestServer>(router_, options);
  }
  void TearDown() override {
    // The server goes before the base class tears down, because its requests use the database that
    // the base class looks after.
    server_.reset();
    DatabaseTest::TearDown();
  }

  testsupport::Reply list() {
    return server_->Send("GET", "/api/bookings",
                         {{"Authorization", testsupport::BearerFor(user_, "verified_email")}});
  }

  // Another session that holds the bookings table until it is released.
  struct Lock {
    explicit Lock(const std::string& dsn) : connection(dsn), tx(connection) {
      // This mode conflicts even with the lock a plain SELECT takes, so listings block. exec
      // returns once the lock is granted, so a constructed Lock already holds the table.
      tx.exec("LOCK TABLE bookings IN ACCESS EXCLUSIVE MODE");
    }
    pqxx::connection connection;
    // Declared after the connection, so it is destroyed first, while the connection still lives.
    // It is never committed: its destructor rolls back, and that releases the table.
    pqxx::work tx;
  };

  // Running statements that read the bookings table, seen from outside.
  int activeReadsOfBookings() {
    // A statement waiting for a lock still has state 'active', so blocked listings count. The pid
    // condition leaves out this very query, whose own text contains the pattern. The pattern must
    // follow the wording of the route's SQL, or the count stays 0.
    return Scratch()
        .Query({},
               "SELECT COUNT(*) FROM pg_stat_activity WHERE state = 'active' "
               "AND datname = current_database() AND query LIKE '%FROM bookings WHERE user_id%' "
               "AND pid <> pg_backend_pid()")[0][0]
        .as<int>();
  }

  // The count on a line of the metrics text that starts with series, 0 without one.
  long counted(const std::string& series) {
    std::string text = registry_.Text();
    // The newline and the space pin the match to one whole series name. With a 7-character series
    // found at 40, the name fills 41 to 47, the space is at 48 and the number starts at 40 + 7 + 2
    // = 49.
    size_t at = text.find("\n" + series + " ");
    return at == std::string::npos ? 0 : std::stol(text.substr(at + series.size() + 2));
  }

  std::string user_;
  metrics::Registry registry_;
  std::shared_ptr<db::PoolMetrics> poolMetrics_ = std::make_shared<db::PoolMetrics>();
  std::shared_ptr<db::ConnectionPool> pool_;
  http::Router router_;
  std::unique_ptr<testsupport::TestServer> server_;
};

TEST_F(LockedTableTest, EveryRequestIsAnsweredWithinItsDeadlineAndTheServiceRecovers) {
  // Shows that the listing works before the lock, so later failures come from the lock and not
  // from the setup.
  ASSERT_EQ(list().status, 200);
  auto lock = std::make_unique<Lock>(db::ScratchConnectionString());

  constexpr int kRequests = 60;
  std::vector<std::future<std::pair<int, Clock::duration>>> replies;
  for (int i = 0; i < kRequests; ++i) {
    // The async policy gives each request its own thread. The default policy could defer the calls
    // until get(), which would send them one by one and never fill the queue.
    replies.push_back(std::async(std::launch::async, [&] {
      auto start = Clock::now();
      auto reply = list();
      EXPECT_TRUE(reply.status == 503 || reply.body == "Internal server error\n")
          << reply.status << " " << reply.body;
      return std::pair(reply.status, Clock::now() - start);
    }));
  }
  int failed = 0, shed = 0;
  for (auto& reply : replies) {
    auto [status, took] = reply.get();
    EXPECT_LT(took, kDeadline + 1s)
        << "answered " << status << " only after "
        << std::chrono::duration_cast<std::chrono::milliseconds>(took).count() << " ms";
    // Each comparison adds 0 or 1. A reply with any other status adds to neither, so the sum below
    // falls short of 60.
    failed += status == 500;
    shed += status == 503;
  }
  EXPECT_EQ(failed + shed, kRequests);
  EXPECT_GT(shed, 0) << "more requests than workers: some must have been shed from the queue";
  // The lock is still held here, so no blocked statement can have finished by itself: a count of 0
  // means they were cancelled.
  EXPECT_EQ(activeReadsOfBookings(), 0) << "statements of answered requests still run";

  // The figures an operator reads say what the clients saw.
  const std::string listing = "http_requests_total{method=\"GET\",route=\"/api/bookings\",status=";
  EXPECT_EQ(counted(listing + "\"503\"}"), shed) << "replies counted by status";
  EXPECT_EQ(counted(listing + "\"500\"}"), failed) << "replies counted by status";
  EXPECT_EQ(counted("http_requests_shed_total{reason=\"queue_full\"}") +
                counted("http_requests_shed_total{reason=\"queue_wait\"}") +
                counted("http_requests_shed_total{reason=\"deadline\"}"),
            shed)
      << "every 503 has its reason";
  EXPECT_EQ(counted("http_requests_in_flight"), 0) << "nothing is in flight once all are answered";
  EXPECT_EQ(poolMetrics_->inUse.Value(), 0) << "every connection lent came back";
  EXPECT_GT(poolMetrics_->acquireWait.Read().count, 0u) << "the waits for a connection are timed";
  // If every request was shed, no statement need have been cancelled, so the error count is
  // checked only when some reply was a 500.
  if (failed > 0) {
    EXPECT_GT(poolMetrics_->statementErrors.Value(), 0u) << "statements cancelled at the deadline";
  }

  lock.reset();
  auto after = Clock::now();
  EXPECT_EQ(list().status, 200);
  EXPECT_LT(Clock::now() - after, 1s) << "the service is healthy again at once";
}

TEST_F(LockedTableTest, AStatementIsCancelledWhenItsClientLeaves) {
  auto lock = std::make_unique<Lock>(db::ScratchConnectionString());
  {
    asio::io_context ioc;
    tcp::socket socket(ioc);
    // A bare socket, because Send waits for the reply and this client must leave without one.
    socket.connect(tcp::endpoint(asio::ip::make_address("127.0.0.1"), server_->Port()));
    std::string request = "GET /api/bookings HTTP/1.1\r\nHost: x\r\nAuthorization: " +
                          testsupport::BearerFor(user_, "verified_email") + "\r\n\r\n";
    asio::write(socket, asio::buffer(request));
    // Shorter than the two-second deadline, so the statement is looked for before the deadline
    // could end it.
    auto until = Clock::now() + 1500ms;
    while (activeReadsOfBookings() == 0 && Clock::now() < until) std::this_thread::sleep_for(10ms);
    ASSERT_EQ(activeReadsOfBookings(), 1) << "the request's statement never started";
  }  // the client leaves well before the deadline

  // Closing the socket must be enough. If the statement was seen after 100 ms, this wait ends at
  // about 1.1 s, before the deadline could have cancelled it instead. The table is still locked,
  // so the statement cannot finish normally either.
  auto until = Clock::now() + 1s;
  while (activeReadsOfBookings() > 0 && Clock::now() < until) std::this_thread::sleep_for(10ms);
  EXPECT_EQ(activeReadsOfBookings(), 0) << "the statement ran on after its client left";
  lock.reset();
  EXPECT_EQ(list().status, 200) << "the pool serves again after the cancellation";
}

}  // namespace
