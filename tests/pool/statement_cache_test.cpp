// Each connection prepares a statement once and runs it by name after that;
// with the cache off (a transaction-mode pooler in front of PostgreSQL) the
// session keeps nothing, and the statement bounds still hold because every
// unit of work sets them itself.
#include <gtest/gtest.h>

#include <chrono>
#include <optional>
#include <string>
#include <vector>

#include "backend/config/env.h"
#include "backend/db/pool.h"

namespace {

using namespace std::chrono_literals;

class StatementCacheTest : public ::testing::Test {
 protected:
  void SetUp() override {
    dsn_ = config::Getenv("TEST_DB_DSN");
    if (dsn_.empty()) GTEST_SKIP() << "TEST_DB_DSN is not set";
  }
  std::shared_ptr<db::ConnectionPool> makePool(bool cache,
                                               std::chrono::milliseconds statement = 15000ms) {
    db::PoolOptions options{dsn_, 1, 5000ms, statement};
    options.statementCache = cache;
    return std::make_shared<db::ConnectionPool>(options);
  }
  // How many statements of the session's pg_prepared_statements read exactly sql.
  static int preparedCopies(db::ConnectionPool& pool, const std::string& sql) {
    return pool
        .Query({}, "SELECT count(*) FROM pg_prepared_statements WHERE statement = $1", sql)[0][0]
        .as<int>();
  }
  std::string dsn_;
};

constexpr const char* kAddOne = "SELECT $1::int + 1";

TEST_F(StatementCacheTest, AConnectionPreparesAStatementOnceAndRunsItByName) {
  auto pool = makePool(true);
  for (int i = 0; i < 3; ++i) {
    EXPECT_EQ(pool->Query({}, kAddOne, i)[0][0].as<int>(), i + 1) << "run " << i;
  }
  pool->Transaction({}, [](db::Tx& tx) {
    EXPECT_EQ(tx.Exec(kAddOne, 41)[0][0].as<int>(), 42) << "inside a transaction";
  });
  EXPECT_EQ(preparedCopies(*pool, kAddOne), 1)
      << "four runs, in and out of a transaction, share one prepared statement";

  const char* patternMatch = "SELECT $1::text LIKE $2";
  for (int i = 0; i < 6; ++i) {
    EXPECT_TRUE(pool->Query({}, db::PerValuePlan{patternMatch}, "abc", "%b%")[0][0].as<bool>());
  }
  EXPECT_EQ(preparedCopies(*pool, patternMatch), 0)
      << "a statement planned for its values is never prepared, however often it runs";

  auto uncached = makePool(false);
  EXPECT_EQ(uncached->Query({}, kAddOne, 1)[0][0].as<int>(), 2);
  EXPECT_EQ(uncached->Query({}, "SELECT count(*) FROM pg_prepared_statements")[0][0].as<int>(), 0)
      << "without the cache the session keeps no named statement";
}

// The same statements give the same rows, NULLs and errors either way, also
// when a statement that failed to prepare is run again.
TEST_F(StatementCacheTest, RepliesAndErrorsAreTheSameWithAndWithoutTheCache) {
  struct Case {
    const char* name;
    const char* sql;
    std::optional<std::string> argument;
    std::string expected;  // the first field, "NULL" for null; empty when an error is expected
  };
  const std::vector<Case> cases = {
      {"text parameter", "SELECT upper($1)", std::string("abc"), "ABC"},
      {"null parameter", "SELECT coalesce($1, 'none')", std::nullopt, "none"},
      {"null result", "SELECT NULLIF($1, 'x')", std::string("x"), "NULL"},
      {"array parameter", "SELECT array_length($1::text[], 1)", std::string("{a,b,c}"), "3"},
      {"unknown column", "SELECT no_such_column FROM (SELECT $1::text AS v) t", std::string("v"),
       ""},
      {"bad cast at run time", "SELECT $1::int", std::string("x"), ""},
  };
  for (bool cache : {true, false}) {
    auto pool = makePool(cache);
    for (int round = 0; round < 2; ++round) {
      for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.name) + (cache ? ", cache on" : ", cache off") + ", round " +
                     std::to_string(round));
        if (c.expected.empty()) {
          EXPECT_THROW(pool->Query({}, c.sql, c.argument), pqxx::sql_error);
          continue;
        }
        pqxx::field got = pool->Query({}, c.sql, c.argument)[0][0];
        EXPECT_EQ(got.is_null() ? "NULL" : got.as<std::string>(), c.expected);
      }
    }
    EXPECT_EQ(pool->Query({}, "SELECT 7")[0][0].as<int>(), 7)
        << "the connection is usable after the failures";
  }
}

TEST_F(StatementCacheTest, WithoutTheCacheEveryUnitOfWorkCarriesItsOwnBounds) {
  auto pool = makePool(false, 300ms);
  std::string inQuery = pool->Query({}, "SHOW statement_timeout")[0][0].as<std::string>();
  EXPECT_EQ(inQuery, "300ms") << "a single statement runs under the configured bound";
  pool->Transaction({}, [](db::Tx& tx) {
    EXPECT_EQ(tx.Exec("SHOW statement_timeout")[0][0].as<std::string>(), "300ms");
    EXPECT_EQ(tx.Exec("SHOW idle_in_transaction_session_timeout")[0][0].as<std::string>(), "300ms");
  });

  auto start = std::chrono::steady_clock::now();
  EXPECT_THROW(pool->Query({}, "SELECT pg_sleep(5)"), pqxx::sql_error) << "a single statement";
  EXPECT_THROW(pool->Transaction({}, [](db::Tx& tx) { tx.Exec("SELECT pg_sleep(5)"); }),
               pqxx::sql_error)
      << "a statement inside a transaction";
  EXPECT_LT(std::chrono::steady_clock::now() - start, 3s) << "both ended by the bound";

  // A request near its deadline lowers the bound for its own unit of work only.
  auto generous = makePool(false, 15000ms);
  context::Context nearDeadline(context::Clock::now() + 800ms, {}, "");
  bool lowered = false;
  generous->Transaction(nearDeadline, [&](db::Tx& tx) {
    lowered =
        tx.Exec("SELECT current_setting('statement_timeout')::interval < '1s'")[0][0].as<bool>();
  });
  EXPECT_TRUE(lowered) << "the bound follows what is left of the deadline";
  EXPECT_EQ(generous->Query({}, "SHOW statement_timeout")[0][0].as<std::string>(), "15s")
      << "the next unit of work on the same connection has its own bound";
}

}  // namespace
