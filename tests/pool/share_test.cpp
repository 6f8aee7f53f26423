// A share of a pool (the bulkhead of the gallery's public searches) on the scratch database:
// how many of its units hold connections, how many wait, what is refused, and its own lower
// statement bound, while the rest of the pool stays free for other work.
#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <thread>
#include <vector>

#include "backend/config/env.h"
#include "backend/config/portfolio_settings.h"
#include "backend/db/share.h"

namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

class PoolShareTest : public ::testing::Test {
 protected:
  void SetUp() override {
    dsn_ = config::Getenv("TEST_DB_DSN");
    if (dsn_.empty()) GTEST_SKIP() << "TEST_DB_DSN is not set";
  }
  std::shared_ptr<db::ConnectionPool> makePool(int size, std::chrono::milliseconds acquire = 5000ms,
                                               bool statementCache = true) {
    db::PoolOptions options{dsn_, size, acquire, 15000ms};
    options.statementCache = statementCache;
    return std::make_shared<db::ConnectionPool>(options);
  }
  std::string dsn_;
};

long long millisSince(Clock::time_point start) {
  return std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count();
}

TEST_F(PoolShareTest, TheShareIsItsPartOfThePoolAndNeverLessThanOne) {
  struct Case {
    int size;
    double fraction;
    int limit;
  } cases[] = {{10, 0.5, 5}, {10, 0.25, 2}, {3, 0.5, 1}, {1, 0.5, 1}, {4, 1, 4}, {8, 0.01, 1}};
  for (const auto& c : cases) {
    db::PoolShare share(makePool(c.size), {c.fraction, 2000ms});
    EXPECT_EQ(share.Limit(), c.limit) << c.size << " x " << c.fraction;
  }
}

// A value that can't be used is reported by its setting's name, and the default stands.
TEST_F(PoolShareTest, ShareSettingsFromTheProgramSettings) {
  struct Case {
    const char *fraction, *timeout;
    double wantFraction;
    long wantTimeoutMs;
    std::vector<std::string> faulty;
  } cases[] = {
      {"", "", 0.5, 2000, {}},
      {"0.25", "500", 0.25, 500, {}},
      {"1", "1", 1, 1, {}},
      {".75", "", 0.75, 2000, {}},
      {"0", "0", 0.5, 2000, {"PUBLIC_POOL_SHARE", "PUBLIC_STATEMENT_TIMEOUT_MS"}},
      {"1.5", "-3", 0.5, 2000, {"PUBLIC_POOL_SHARE", "PUBLIC_STATEMENT_TIMEOUT_MS"}},
      {"nan", "2s", 0.5, 2000, {"PUBLIC_POOL_SHARE", "PUBLIC_STATEMENT_TIMEOUT_MS"}},
      {"0x0.8", "", 0.5, 2000, {"PUBLIC_POOL_SHARE"}},
      {"half", "", 0.5, 2000, {"PUBLIC_POOL_SHARE"}},
  };
  for (const auto& c : cases) {
    config::Reader reader(config::Values({{"JWT_SECRET", "share-test-secret"},
                                          {"PUBLIC_POOL_SHARE", c.fraction},
                                          {"PUBLIC_STATEMENT_TIMEOUT_MS", c.timeout}}));
    db::ShareOptions options = config::ReadPortfolioSettings(reader, {}).publicShare;
    EXPECT_EQ(options.fraction, c.wantFraction) << c.fraction;
    EXPECT_EQ(options.statementTimeout.count(), c.wantTimeoutMs) << c.timeout;
    std::vector<std::string> faulty;
    for (const std::string& fault : reader.Faults())
      faulty.push_back(fault.substr(0, fault.find(':')));
    EXPECT_EQ(faulty, c.faulty) << c.fraction << ", " << c.timeout;
  }
}

// Pool of 4, share of 2: two units hold connections, two wait, a fifth is refused at once, and
// the two connections outside the share answer other work meanwhile.
TEST_F(PoolShareTest, AtMostItsLimitHoldAsManyWaitAndTheRestAreRefusedAtOnce) {
  auto pool = makePool(4);
  db::PoolShare share(pool, {0.5, 5000ms});
  ASSERT_EQ(share.Limit(), 2);

  auto start = Clock::now();
  std::vector<std::future<long long>> units;  // each unit's end, in ms from the start
  for (int i = 0; i < 4; ++i) {
    units.push_back(std::async(std::launch::async, [&] {
      share.Query({}, "SELECT pg_sleep(0.4)");
      return millisSince(start);
    }));
    std::this_thread::sleep_for(50ms);  // in this order
  }
  auto refusedAt = Clock::now();
  EXPECT_THROW(share.Query({}, "SELECT 1"), db::ShareFull);
  EXPECT_LT(millisSince(refusedAt), 100) << "a full line refuses at once";

  // Outside the share, the pool's other connections are free.
  for (int i = 0; i < 2; ++i) {
    auto asked = Clock::now();
    EXPECT_EQ(pool->Query({}, "SELECT 1")[0][0].as<int>(), 1);
    EXPECT_LT(millisSince(asked), 200) << "work outside the share got a connection at once";
  }

  std::vector<long long> ends;
  for (auto& unit : units) ends.push_back(unit.get());
  // Two at a time: the waiting pair ends a sleep after the first pair.
  EXPECT_LT(ends[0], 700);
  EXPECT_LT(ends[1], 700);
  EXPECT_GE(ends[2], 750);
  EXPECT_GE(ends[3], 750);
  EXPECT_EQ(share.Query({}, "SELECT 2")[0][0].as<int>(), 2) << "every place was given back";
}

TEST_F(PoolShareTest, AWaitInLineEndsWithThePoolsAcquireTimeoutOrTheDeadline) {
  auto pool = makePool(2, 300ms);
  db::PoolShare share(pool, {0.5, 5000ms});
  auto holder = std::async(std::launch::async, [&] { share.Query({}, "SELECT pg_sleep(1)"); });
  std::this_thread::sleep_for(100ms);

  auto start = Clock::now();
  EXPECT_THROW(share.Query({}, "SELECT 1"), db::ShareFull);
  EXPECT_GE(millisSince(start), 280);
  EXPECT_LT(millisSince(start), 800);

  context::Context soon(Clock::now() + 100ms, {}, "req");
  start = Clock::now();
  EXPECT_THROW(share.Query(soon, "SELECT 1"), context::Ended);
  EXPECT_LT(millisSince(start), 280);
  holder.get();
}

// The share's statements stop at its own bound; the same connections then serve the pool's
// longer statements again, with or without a statement cache.
TEST_F(PoolShareTest, ItsStatementsHaveTheirOwnLowerBound) {
  for (bool cache : {true, false}) {
    auto pool = makePool(1, 5000ms, cache);
    db::PoolShare share(pool, {1, 300ms});
    auto start = Clock::now();
    try {
      share.Query({}, "SELECT pg_sleep(3)");
      ADD_FAILURE() << "a statement over the share's bound ran to its end";
    } catch (const pqxx::sql_error& e) {
      EXPECT_NE(std::string(e.what()).find("statement timeout"), std::string::npos) << e.what();
    }
    EXPECT_LT(millisSince(start), 1500) << "cache " << cache;

    start = Clock::now();
    EXPECT_NO_THROW(pool->Query({}, "SELECT pg_sleep(0.6)")) << "cache " << cache;
    EXPECT_GE(millisSince(start), 550);
    EXPECT_EQ(share.Query({}, "SELECT 3")[0][0].as<int>(), 3);
  }
}

}  // namespace
