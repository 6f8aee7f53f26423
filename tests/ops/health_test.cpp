// The operational routes against a real PostgreSQL that is stopped and started
// again, and a real object store.
#include <gtest/gtest.h>

#include <boost/asio.hpp>
#include <cstdlib>
#include <filesystem>
#include <future>
#include <thread>

#include "backend/config/env.h"
#include "backend/internal/s3/client.h"
#include "backend/ops/health.h"
#include "tests/support/routes.h"
#include "tests/support/store.h"

namespace {

// The routes of /healthz and /readyz with the checks a test gives.
class HealthTest : public testsupport::DatabaseTest {
 protected:
  // Replaces the running server with one for these checks, so a test may call it repeatedly. With
  // the default sharing time of zero, a test that changes a dependency between two calls expects
  // the second call to see the change.
  void Serve(std::vector<ops::Check> checks,
             std::chrono::milliseconds shareResultsFor = std::chrono::milliseconds(0)) {
    // The old server goes before router_ is replaced, as it was built on it. The routes are
    // registered before the new server starts.
    server_.reset();
    router_ = http::Router();
    ops::RegisterHealth(router_, std::move(checks), draining_, shareResultsFor);
    server_ = std::make_unique<testsupport::TestServer>(router_);
  }
  void TearDown() override {
    // The checks may use the scratch database, so the server has to be gone before the base class
    // tears down.
    server_.reset();
    DatabaseTest::TearDown();
  }

  // Must return a pool even where nothing listens, as one case below needs; the failure is to show
  // when the check runs.
  static std::shared_ptr<db::ConnectionPool> poolOn(const std::string& connectionString) {
    db::PoolOptions options;
    options.connectionString = connectionString;
    options.size = 2;
    return std::make_shared<db::ConnectionPool>(options);
  }

  // Shared with the registered routes, so a store made here reaches a server that is already
  // running.
  std::shared_ptr<std::atomic<bool>> draining_ = std::make_shared<std::atomic<bool>>(false);
  http::Router router_;
  // Declared after router_ and therefore destroyed before it.
  std::unique_ptr<testsupport::TestServer> server_;
};

TEST_F(HealthTest, ReadinessFollowsItsChecks) {
  std::optional<s3::Config> store = testsupport::ObjectStoreFromEnv();
  if (!store) GTEST_SKIP() << "S3_ENDPOINT is not set";
  // Differs from the working configuration in its endpoint alone, so a failure comes from the
  // connection and not from other settings.
  s3::Config closed = *store;
  closed.endpoint = "http://127.0.0.1:1";
  auto storeClient = s3::NewClient(*store);
  auto closedClient = s3::NewClient(closed);

  // One failing check makes the whole reply 503, while the others still report their own result. A
  // missing bucket reads "no bucket" and not "unavailable", because the store itself did answer.
  struct Case {
    const char* what;
    std::vector<ops::Check> checks;
    int status;
    const char* body;
  } cases[] = {
      {"the database answers",
       {ops::DatabaseCheck(ScratchPool())},
       200,
       R"({"status":"ok","checks":{"database":"ok"}})"},
      {"nothing listens where the database should be",
       {ops::DatabaseCheck(poolOn("host=127.0.0.1 port=1 dbname=none connect_timeout=2"))},
       503,
       R"({"status":"unavailable","checks":{"database":"unavailable"}})"},
      {"database and object store answer",
       {ops::DatabaseCheck(ScratchPool()), ops::ObjectStoreCheck(storeClient, "velmoria")},
       200,
       R"({"status":"ok","checks":{"database":"ok","object_store":"ok"}})"},
      {"the bucket is missing",
       {ops::DatabaseCheck(ScratchPool()), ops::ObjectStoreCheck(storeClient, "no-such-bucket")},
       503,
       R"({"status":"unavailable","checks":{"database":"ok","object_store":"no bucket"}})"},
      {"nothing listens where the object store should be",
       {ops::DatabaseCheck(ScratchPool()), ops::ObjectStoreCheck(closedClient, "velmoria")},
       503,
       R"({"status":"unavailable","checks":{"database":"ok","object_store":"unavailable"}})"},
  };
  for (auto& c : cases) {
    Serve(c.checks);
    auto reply = server_->Send("GET", "/readyz");
    EXPECT_EQ(reply.status, c.status) << c.what;
    EXPECT_EQ(reply.body, std::string(c.body) + "\n") << c.what;
    EXPECT_EQ(reply.headers.Get("Content-Type"), "application/json") << c.what;
    auto health = server_->Send("GET", "/healthz");
    EXPECT_EQ(health.status, 200) << c.what << ": liveness does not depend on the checks";
    EXPECT_EQ(health.body, "{\"status\":\"ok\"}\n") << c.what;
  }
}

TEST_F(HealthTest, ReadinessFollowsTheDatabaseThroughAStopAndAStart) {
  // The value is a command to which " stop" or " start" is appended before the shell runs it.
  std::string control = config::Getenv("PG_RESTART_CMD");
  if (control.empty()) GTEST_SKIP() << "PG_RESTART_CMD is not set";
  // This one pool lives through the stop and the start, so the final 200 also shows that it gets
  // working connections again after losing its old ones.
  auto pool = poolOn(db::ScratchConnectionString());
  Serve({ops::DatabaseCheck(pool)});
  ASSERT_EQ(server_->Send("GET", "/readyz").status, 200);

  ASSERT_EQ(std::system((control + " stop").c_str()), 0);
  // The reply is only kept here and judged after the start, so the database is back up whatever
  // the reply says.
  auto down = server_->Send("GET", "/readyz");
  ASSERT_EQ(std::system((control + " start").c_str()), 0);
  EXPECT_EQ(down.status, 503);
  EXPECT_EQ(down.body, "{\"status\":\"unavailable\",\"checks\":{\"database\":\"unavailable\"}}\n");
  // PostgreSQL's client library names the host in its connection errors, so that text must not be
  // passed on in the reply.
  EXPECT_EQ(down.body.find("127.0.0.1"), std::string::npos) << "no host in the reply";

  // Nothing waits between the start and this call, so the start command must return only once the
  // database accepts connections.
  auto up = server_->Send("GET", "/readyz");
  EXPECT_EQ(up.status, 200) << up.body;
}

// An s3rver of the test's own (scripts/lib/s3.sh), which it may stop and start
// again without disturbing anyone else's.
class PrivateObjectStore {
 public:
  PrivateObjectStore() {
    // A writable array, because mkdtemp replaces the X's in place.
    char folder[] = "/tmp/health-s3.XXXXXX";
    if (mkdtemp(folder)) dir_ = folder;
    boost::asio::io_context ioc;
    // Port 0 lets the system choose a free port. The acceptor closes when the constructor returns,
    // which leaves the port to s3rver; the number is kept, so the endpoint stays the same across a
    // stop and a start.
    boost::asio::ip::tcp::acceptor acceptor(ioc, {boost::asio::ip::make_address("127.0.0.1"), 0});
    port_ = acceptor.local_endpoint().port();
  }
  ~PrivateObjectStore() {
    // The store is stopped before its folder is removed. The error_code overload keeps a failed
    // removal from throwing out of the destructor.
    Stop();
    std::error_code ignored;
    std::filesystem::remove_all(dir_, ignored);
  }
  // The path is relative, like that of the script in run, so the tests must be started from the
  // folder that holds both.
  static bool Installed() { return std::filesystem::exists("node_modules/.bin/s3rver"); }
  bool Start() { return run("s3_start " + dir_ + " " + std::to_string(port_)); }
  bool Stop() { return run("s3_stop " + dir_); }
  std::string Endpoint() const { return "http://127.0.0.1:" + std::to_string(port_); }

 private:
  static bool run(const std::string& step) {
    // Each step runs in a new bash that sources the script first, so no shell variable lasts from
    // Start to Stop and both are given the folder. A stop runs as: source scripts/lib/s3.sh &&
    // s3_stop /tmp/health-s3.abc123. The step stands inside single quotes and must not contain one
    // itself.
    std::string command = "bash -c 'source scripts/lib/s3.sh && " + step + "' >/dev/null 2>&1";
    return std::system(command.c_str()) == 0;
  }
  std::string dir_;
  unsigned short port_ = 0;
};

TEST_F(HealthTest, ReadinessFollowsTheObjectStoreThroughAStopAndAStart) {
  std::optional<s3::Config> config = testsupport::ObjectStoreFromEnv();
  if (!config) GTEST_SKIP() << "S3_ENDPOINT is not set";
  if (!PrivateObjectStore::Installed()) GTEST_SKIP() << "s3rver is not installed here";
  PrivateObjectStore store;
  ASSERT_TRUE(store.Start());
  config->endpoint = store.Endpoint();
  Serve({ops::DatabaseCheck(ScratchPool()),
         ops::ObjectStoreCheck(s3::NewClient(*config), "velmoria")});

  // The steps build on each other and must run in this order. A null change leaves the store as it
  // is.
  struct Step {
    const char* what;
    bool (PrivateObjectStore::*change)();
    int status;
    const char* body;
  } steps[] = {
      {"running", nullptr, 200,
       R"({"status":"ok","checks":{"database":"ok","object_store":"ok"}})"},
      {"stopped", &PrivateObjectStore::Stop, 503,
       R"({"status":"unavailable","checks":{"database":"ok","object_store":"unavailable"}})"},
      {"started again", &PrivateObjectStore::Start, 200,
       R"({"status":"ok","checks":{"database":"ok","object_store":"ok"}})"},
  };
  // The server and its S3 client stay the same throughout, so the last step shows that the client
  // recovers after a failed call.
  for (const Step& step : steps) {
    if (step.change) ASSERT_TRUE((store.*step.change)()) << step.what;
    auto reply = server_->Send("GET", "/readyz");
    EXPECT_EQ(reply.status, step.status) << "object store " << step.what;
    EXPECT_EQ(reply.body, std::string(step.body) + "\n") << "object store " << step.what;
  }
}

TEST_F(HealthTest, AStoppingProgramIsNotReady) {
  Serve({ops::DatabaseCheck(ScratchPool())});
  // Set after the server has started, so the route must read the flag on each request. The
  // database still reports ok; the added server entry alone turns the reply into a 503.
  draining_->store(true);
  auto reply = server_->Send("GET", "/readyz");
  EXPECT_EQ(reply.status, 503);
  EXPECT_EQ(
      reply.body,
      "{\"status\":\"unavailable\",\"checks\":{\"database\":\"ok\",\"server\":\"stopping\"}}\n");
  EXPECT_EQ(server_->Send("GET", "/healthz").status, 200);
}

}  // namespace

namespace {

using namespace std::chrono_literals;

TEST_F(HealthTest, ConcurrentAndRapidCallsShareOneRoundOfChecks) {
  // The real database check, counted, and slowed enough that the calls overlap.
  auto rounds = std::make_shared<std::atomic<int>>(0);
  ops::Check database = ops::DatabaseCheck(ScratchPool());
  Serve({{"database",
          [database, rounds](const context::Context& ctx) {
            ++*rounds;
            std::this_thread::sleep_for(500ms);
            return database.probe(ctx);
          }}},
        2000ms);
  const std::string ok = "{\"status\":\"ok\",\"checks\":{\"database\":\"ok\"}}\n";

  std::vector<std::future<testsupport::Reply>> calls;
  for (int i = 0; i < 12; ++i) {
    calls.push_back(
        std::async(std::launch::async, [&] { return server_->Send("GET", "/readyz"); }));
  }
  for (auto& call : calls) {
    auto reply = call.get();
    EXPECT_EQ(reply.status, 200);
    EXPECT_EQ(reply.body, ok);
  }
  EXPECT_EQ(rounds->load(), 1) << "12 calls at once, one round of checks";

  // These calls come one after another, within the 2000 ms for which the finished round is shared.
  for (int i = 0; i < 5; ++i) EXPECT_EQ(server_->Send("GET", "/readyz").body, ok);
  EXPECT_EQ(rounds->load(), 1) << "calls soon after the round share it";

  // A stop is never hidden by shared results.
  draining_->store(true);
  // The reply joins the shared database result with the current flag: it says stopping at once,
  // yet the count stays at 1.
  auto stopping = server_->Send("GET", "/readyz");
  EXPECT_EQ(stopping.status, 503);
  EXPECT_EQ(
      stopping.body,
      "{\"status\":\"unavailable\",\"checks\":{\"database\":\"ok\",\"server\":\"stopping\"}}\n");
  EXPECT_EQ(rounds->load(), 1);
  // Cleared again, or the last call would get a 503 whatever its checks found.
  draining_->store(false);

  // This wait alone exceeds the 2000 ms of sharing, so the first round is too old however quickly
  // the calls above ran.
  std::this_thread::sleep_for(2100ms);
  EXPECT_EQ(server_->Send("GET", "/readyz").body, ok);
  EXPECT_EQ(rounds->load(), 2) << "a round older than its sharing time is not reused";
}

}  // namespace
