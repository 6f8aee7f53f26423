#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <future>
#include <latch>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <thread>

#include "backend/config/common_settings.h"
#include "backend/config/env.h"
#include "backend/db/pool.h"
#include "backend/internal/dav/service.h"

namespace {

using namespace std::chrono_literals;

class PoolTest : public ::testing::Test {
 protected:
  void SetUp() override {
    dsn_ = config::Getenv("TEST_DB_DSN");
    if (dsn_.empty()) GTEST_SKIP() << "TEST_DB_DSN is not set";
  }
  std::shared_ptr<db::ConnectionPool> makePool(int size, std::chrono::milliseconds acquire = 5000ms,
                                               std::chrono::milliseconds statement = 15000ms) {
    return std::make_shared<db::ConnectionPool>(db::PoolOptions{dsn_, size, acquire, statement});
  }
  std::string dsn_;
};

TEST_F(PoolTest, ManyThreadsShareAFixedNumberOfConnections) {
  auto pool = makePool(4);
  std::mutex mu;
  std::set<int> backends;
  std::atomic<int> failures{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < 32; ++t) {
    threads.emplace_back([&] {
      for (int i = 0; i < 20; ++i) {
        try {
          auto r = pool->Query({}, "SELECT pg_backend_pid(), $1::int + 1", i);
          if (r[0][1].as<int>() != i + 1) ++failures;
          std::lock_guard lock(mu);
          backends.insert(r[0][0].as<int>());
        } catch (const std::exception&) {
          ++failures;
        }
      }
    });
  }
  for (auto& t : threads) t.join();
  EXPECT_EQ(failures.load(), 0);
  EXPECT_LE(backends.size(), 4u);
  EXPECT_GE(backends.size(), 1u);
}

TEST_F(PoolTest, WaitingForABusyPoolIsBounded) {
  auto pool = makePool(1, 200ms);
  std::promise<void> holding;
  auto holder = std::async(std::launch::async, [&] {
    pool->Transaction({}, [&](db::Tx& tx) {
      holding.set_value();
      tx.Exec("SELECT pg_sleep(1)");
    });
  });
  holding.get_future().wait();
  auto start = std::chrono::steady_clock::now();
  EXPECT_THROW(pool->Query({}, "SELECT 1"), db::PoolExhausted);
  EXPECT_LT(std::chrono::steady_clock::now() - start, 900ms);
  holder.get();
  EXPECT_NO_THROW(pool->Query({}, "SELECT 1"));
}

// Waiters are served in the order they came: a thread that gives a connection
// back and asks again at once must queue behind those already waiting, or a
// few busy threads keep the pool and the rest wait without bound.
TEST_F(PoolTest, WaitersAreServedFirstComeFirstServed) {
  constexpr int kConnections = 8, kClients = 64, kRounds = 15;
  auto pool = makePool(kConnections, 30000ms);
  std::mutex mu;
  std::vector<double> waitsMs;
  std::atomic<int> failures{0};
  std::latch warm(kClients);
  std::vector<std::thread> clients;
  for (int t = 0; t < kClients; ++t) {
    clients.emplace_back([&] {
      // Opening the connections is not waiting: every client starts timing
      // once all of them are open and everyone has had a first turn.
      try {
        pool->Query({}, "SELECT 1");
      } catch (const std::exception&) {
        ++failures;
      }
      warm.arrive_and_wait();
      for (int i = 0; i < kRounds; ++i) {
        auto start = std::chrono::steady_clock::now();
        try {
          pool->Query({}, "SELECT pg_sleep(0.002)");
        } catch (const std::exception&) {
          ++failures;
        }
        std::chrono::duration<double, std::milli> took = std::chrono::steady_clock::now() - start;
        std::lock_guard lock(mu);
        waitsMs.push_back(took.count());
      }
    });
  }
  for (auto& c : clients) c.join();
  ASSERT_EQ(failures.load(), 0) << "every statement should have run";
  std::sort(waitsMs.begin(), waitsMs.end());
  double median = waitsMs[waitsMs.size() / 2];
  double longest = waitsMs.back();
  // A fair turn is about kClients / kConnections statements long; a request
  // passed over again and again waits many turns.
  EXPECT_LE(longest, 5 * median) << "median " << median << " ms, longest " << longest << " ms over "
                                 << waitsMs.size() << " requests";
}

TEST_F(PoolTest, CountsLentAndIdleConnectionsWaitsTimeoutsAndDatabaseErrors) {
  auto counts = std::make_shared<db::PoolMetrics>();
  db::PoolOptions options{dsn_, 1, 200ms};
  options.metrics = counts;
  auto pool = std::make_shared<db::ConnectionPool>(options);
  auto expect = [&](const char* after, int64_t inUse, int64_t idle, uint64_t waits,
                    uint64_t timeouts, uint64_t errors) {
    EXPECT_EQ(counts->inUse.Value(), inUse) << "lent, after " << after;
    EXPECT_EQ(counts->idle.Value(), idle) << "idle, after " << after;
    EXPECT_EQ(counts->acquireWait.Read().count, waits) << "waits, after " << after;
    EXPECT_EQ(counts->acquireTimeouts.Value(), timeouts) << "timeouts, after " << after;
    EXPECT_EQ(counts->statementErrors.Value(), errors) << "errors, after " << after;
  };
  expect("nothing", 0, 0, 0, 0, 0);
  pool->Query({}, "SELECT 1");
  expect("a statement", 0, 1, 1, 0, 0);
  EXPECT_THROW(pool->Query({}, "SELECT no_such_column"), pqxx::sql_error);
  expect("a failed statement", 0, 1, 2, 0, 1);
  EXPECT_THROW(pool->Transaction({}, [](db::Tx&) { throw std::runtime_error("rolled back"); }),
               std::runtime_error);
  expect("a caller's own exception", 0, 1, 3, 0, 1);

  std::promise<void> holding, release;
  auto holder = std::async(std::launch::async, [&] {
    pool->Transaction({}, [&](db::Tx&) {
      holding.set_value();
      release.get_future().wait();
    });
  });
  holding.get_future().wait();
  expect("lending the only connection", 1, 0, 4, 0, 1);
  EXPECT_THROW(pool->Query({}, "SELECT 1"), db::PoolExhausted);
  expect("a wait that ran out", 1, 0, 5, 1, 1);
  release.set_value();
  holder.get();
  expect("its return", 0, 1, 5, 1, 1);
}

TEST_F(PoolTest, StatementsAreBoundedByTheStatementTimeout) {
  auto pool = makePool(1, 5000ms, 300ms);
  auto start = std::chrono::steady_clock::now();
  EXPECT_THROW(pool->Query({}, "SELECT pg_sleep(5)"), pqxx::sql_error);
  EXPECT_LT(std::chrono::steady_clock::now() - start, 3s);
  EXPECT_EQ(pool->Query({}, "SELECT 2")[0][0].as<int>(), 2);  // the connection is still usable
  EXPECT_EQ(pool->Query({}, "SHOW statement_timeout")[0][0].as<std::string>(), "300ms");
  // Zero adds no bound: the server's own setting (none on the test cluster) holds.
  EXPECT_EQ(makePool(1, 5000ms, 0ms)->Query({}, "SHOW statement_timeout")[0][0].as<std::string>(),
            "0");
}

TEST_F(PoolTest, UncommittedTransactionsRollBackAndErrorsDoNotPoisonConnections) {
  auto pool = makePool(1);
  pool->Query({}, "CREATE TABLE IF NOT EXISTS pool_probe (v int)");
  pool->Query({}, "TRUNCATE pool_probe");
  pool->Transaction({}, [](db::Tx& tx) { tx.Exec("INSERT INTO pool_probe VALUES ($1)", 1); });
  EXPECT_THROW(pool->Transaction({},
                                 [](db::Tx& tx) {
                                   tx.Exec("INSERT INTO pool_probe VALUES (2)");
                                   tx.Exec("SELECT no_such_column FROM pool_probe");
                                 }),
               pqxx::sql_error);
  pool->Transaction({}, [](db::Tx& tx) {
    tx.Exec("INSERT INTO pool_probe VALUES (3)");
    tx.Commit();
  });
  EXPECT_EQ(pool->Query({}, "SELECT coalesce(sum(v), 0) FROM pool_probe")[0][0].as<int>(), 3);
  pool->Query({}, "DROP TABLE pool_probe");
}

TEST_F(PoolTest, ConnectionsCutByTheServerAreReplaced) {
  auto pool = makePool(3);
  // Warm every connection, then have the server end them all.
  std::vector<std::thread> warm;
  for (int i = 0; i < 3; ++i) warm.emplace_back([&] { pool->Query({}, "SELECT pg_sleep(0.2)"); });
  for (auto& t : warm) t.join();
  auto killer = makePool(1);
  killer->Query({},
                "SELECT pg_terminate_backend(pid) FROM pg_stat_activity "
                "WHERE datname = current_database() AND pid <> pg_backend_pid() AND backend_type = "
                "'client backend'");
  for (int i = 0; i < 6; ++i) {
    EXPECT_EQ(pool->Query({}, "SELECT $1::int", i)[0][0].as<int>(), i);
  }
}

TEST_F(PoolTest, RequestsSucceedAgainAfterTheDatabaseRestarts) {
  std::string restart = config::Getenv("PG_RESTART_CMD");
  if (restart.empty()) GTEST_SKIP() << "PG_RESTART_CMD is not set";
  auto pool = makePool(2);
  pool->Query({}, "SELECT 1");
  ASSERT_EQ(std::system(restart.c_str()), 0);
  EXPECT_EQ(pool->Query({}, "SELECT 7")[0][0].as<int>(), 7);
  EXPECT_EQ(pool->Query({}, "SELECT 8")[0][0].as<int>(), 8);
}

// The DAV service's settings as the bookings program reads them: the environment with these
// values over it.
dav::Settings davSettings(const std::map<std::string, std::string>& over) {
  config::Lookup environment = config::Environment();
  config::Reader reader([&](const std::string& name) -> std::optional<std::string> {
    auto found = over.find(name);
    return found != over.end() ? std::optional<std::string>(found->second) : environment(name);
  });
  config::DatabaseSettings database = config::ReadDatabase(reader, {});
  EXPECT_EQ(reader.Faults(), std::vector<std::string>{});
  return {database.primary, database.pool.statementCache, database.scratchRun};
}

TEST(DavTest, ConnectionURLEscapesEveryPart) {
  std::map<std::string, std::string> values = {{"POSTGRES_USER", "us er"},
                                               {"POSTGRES_PASSWORD", "p@ss/w:rd?#%"},
                                               {"POSTGRES_HOST", "db.internal"},
                                               {"POSTGRES_PORT", "6543"},
                                               {"POSTGRES_DB", "velmoria"}};
  EXPECT_EQ(dav::ConnectionURL(davSettings(values).database),
            "postgres://us%20er:p%40ss%2Fw%3Ard%3F%23%25@db.internal:6543/velmoria");
  values["POSTGRES_PORT"] = "";
  EXPECT_EQ(dav::ConnectionURL(davSettings(values).database),
            "postgres://us%20er:p%40ss%2Fw%3Ard%3F%23%25@db.internal:5432/velmoria");
}

TEST_F(PoolTest, DavStartUpConnectsWithAPasswordFullOfReservedCharacters) {
  if (config::Getenv("POSTGRES_HOST").empty()) GTEST_SKIP() << "POSTGRES_HOST is not set";
  const std::string password = "p@ss/w:rd?x#1";
  auto admin = makePool(1);
  std::string database = admin->Query({}, "SELECT current_database()")[0][0].as<std::string>();
  admin->Query({}, "DROP ROLE IF EXISTS dav_probe");
  admin->Query({}, "CREATE ROLE dav_probe LOGIN PASSWORD 'p@ss/w:rd?x#1'");
  {
    dav::Settings settings = davSettings({{"POSTGRES_USER", "dav_probe"},
                                          {"POSTGRES_PASSWORD", password},
                                          {"POSTGRES_DB", database}});
    std::shared_ptr<dav::BaseService> service;
    EXPECT_NO_THROW(dav::connect(service, settings));
    ASSERT_TRUE(service);
  }
  admin->Query({}, "DROP ROLE dav_probe");
}

TEST_F(PoolTest, DavTestReportsAFailedCheck) {
  // Nothing listens on port 1.
  dav::Settings settings = davSettings({{"POSTGRES_HOST", "127.0.0.1"}, {"POSTGRES_PORT", "1"}});
  std::shared_ptr<dav::BaseService> service;
  try {
    dav::connect(service, settings);
    FAIL() << "connect succeeded without a database";
  } catch (const std::exception& e) {
    EXPECT_EQ(std::string(e.what()).rfind("db test failed: ", 0), 0u) << e.what();
  }
  EXPECT_TRUE(service);  // stored before the check
}

}  // namespace
