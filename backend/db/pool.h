#pragma once
// A fixed-size PostgreSQL connection pool, safe for any number of threads.
//
// Every statement of the programs runs through Query (one statement, its own
// implicit transaction) or Transaction (several statements, committed by the
// caller; anything not committed is rolled back when the callback leaves),
// under the context of the request it serves:
// - the wait for a free connection lasts at most Options::acquireTimeout and
//   never past the context's deadline, and ends when the context is cancelled;
//   waiters get connections in the order they asked for them;
// - the server-side statement_timeout is what is left of the deadline, never
//   more than Options::statementTimeout (nor QueryWithin's lower bound);
// - a statement running when the context is cancelled is cancelled on the
//   server, and its connection is replaced rather than reused;
// - each connection prepares a statement text the first time it runs it and
//   runs it by name from then on (Options::statementCache).
//
// Connections broken by a server restart are replaced: a unit of work that
// fails because its connection was lost before anything was committed is run
// once more on a fresh connection, so callbacks must not have effects outside
// the database before they commit.
#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <pqxx/pqxx>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "backend/context/context.h"
#include "backend/db/pool_metrics.h"
#include "backend/db/statement_cache.h"
#include "backend/db/tx.h"

namespace db {

// Throws std::invalid_argument when a text to be bound holds a NUL byte:
// PostgreSQL can't store one, and libpq would silently bind the text up to it,
// so "5\0x" would select row 5.
void RefuseNul(std::string_view value);

namespace detail {
inline void checkParameter(const std::string& value) { RefuseNul(value); }
inline void checkParameter(std::string_view value) { RefuseNul(value); }
template <typename T>
void checkParameter(const std::optional<T>& value) {
  if (value) checkParameter(*value);
}
template <typename T>
void checkParameter(const T&) {}  // numbers, literals, already checked lists
}  // namespace detail

struct PoolOptions {
  std::string connectionString;  // libpq key=value text or a postgres:// URL
  int size = 8;
  std::chrono::milliseconds acquireTimeout{5000};
  // Bounds every statement and every idle moment inside a transaction; zero
  // leaves statements unbounded (start-up checks, schema scripts).
  std::chrono::milliseconds statementTimeout{15000};
  // Off behind a transaction-mode pooler (PgBouncer's pool_mode = transaction),
  // where one client connection's transactions may each run in another server
  // session: nothing is then kept in the session. Statements run unnamed, and
  // the statement bounds, instead of travelling in the startup packet (which
  // such a pooler refuses), are set inside every unit of work.
  bool statementCache = true;
  std::shared_ptr<PoolMetrics> metrics = std::make_shared<PoolMetrics>();
};

// Thrown when no connection became free within acquireTimeout.
struct PoolExhausted : std::runtime_error {
  PoolExhausted() : std::runtime_error("timed out waiting for a database connection") {}
};

class ConnectionPool {
 public:
  // Opens nothing yet; throws std::invalid_argument when libpq can't read the
  // connection string.
  explicit ConnectionPool(PoolOptions options);
  ~ConnectionPool();
  ConnectionPool(const ConnectionPool&) = delete;
  ConnectionPool& operator=(const ConnectionPool&) = delete;

  // One statement with bound parameters ($1, $2, ...), outside any explicit
  // transaction; sql is a std::string (or a literal) or a PerValuePlan.
  template <typename Sql, typename... Args>
  pqxx::result Query(const context::Context& ctx, const Sql& sql, Args&&... args) {
    return QueryWithin(options_.statementTimeout, ctx, sql, std::forward<Args>(args)...);
  }

  // Query with the statement bounded by bound where that is below Options::statementTimeout
  // (work that may hold a connection only briefly, whoever asks for it).
  template <typename Sql, typename... Args>
  pqxx::result QueryWithin(std::chrono::milliseconds bound, const context::Context& ctx,
                           const Sql& sql, Args&&... args) {
    (detail::checkParameter(args), ...);
    pqxx::result out;
    withConnection(ctx, tighter(bound, options_.statementTimeout), [&](Lease& lease) {
      if (options_.statementCache) {
        pqxx::nontransaction tx(lease.connection);
        out = Run(tx, lease.cache, sql, args...);
        return;
      }
      pqxx::work tx(lease.connection);
      boundTransaction(tx, lease);
      out = Run(tx, lease.cache, sql, args...);
      tx.commit();
    });
    return out;
  }

  // Runs fn(db::Tx&). fn commits with tx.Commit(); if it returns or throws
  // without committing, the transaction is rolled back.
  template <typename Fn>
  void Transaction(const context::Context& ctx, Fn&& fn) {
    withConnection(ctx, options_.statementTimeout, [&](Lease& lease) {
      pqxx::work work(lease.connection);
      boundTransaction(work, lease);
      Tx tx(work, lease.cache);
      fn(tx);
    });
  }

  // Runs a text of several statements with the simple-query protocol, outside
  // any transaction (schema scripts).
  void ExecScript(const std::string& script);

  // Borrows a connection and runs "SELECT 1"; throws on failure.
  void Ping(const context::Context& ctx);

  int Size() const { return options_.size; }
  std::chrono::milliseconds AcquireTimeout() const { return options_.acquireTimeout; }

 private:
  struct Slot;
  // A connection as one unit of work has it.
  struct Lease {
    pqxx::connection& connection;
    StatementCache* cache;  // null when the pool keeps none
    // The statement bound to set inside the unit's transaction, in
    // milliseconds; 0 when there is none or the session carries it.
    long localBoundMs;
  };
  // bound: the most a statement of the unit may run (0: no bound).
  void withConnection(const context::Context& ctx, std::chrono::milliseconds bound,
                      const std::function<void(Lease&)>& fn);
  Slot* acquire(const context::Context& ctx);
  void release(Slot* slot, bool broken);
  std::unique_ptr<pqxx::connection> open();
  // The lower of two statement bounds, where zero is none.
  static std::chrono::milliseconds tighter(std::chrono::milliseconds a,
                                           std::chrono::milliseconds b) {
    if (a.count() == 0) return b;
    if (b.count() == 0) return a;
    return std::min(a, b);
  }
  long statementBound(const context::Context& ctx, std::chrono::milliseconds bound) const;
  void boundSession(Slot& slot, long boundMs);
  void boundTransaction(pqxx::work& tx, const Lease& lease);
  void countFailure(const std::exception_ptr& failure);

  // A thread waiting for a connection; release() fills slot and wakes it.
  struct Waiter {
    Slot* slot = nullptr;
    std::condition_variable_any handed;
  };

  PoolOptions options_;
  std::mutex mu_;
  std::vector<std::unique_ptr<Slot>> slots_;
  std::vector<Slot*> idle_;      // the most recently used last, so a light load reuses warm ones
  std::deque<Waiter*> waiters_;  // first come, first served
};

// The connection string with the session's statement bounds added; unchanged
// for a zero timeout.
std::string WithSessionOptions(const std::string& connectionString,
                               std::chrono::milliseconds statementTimeout);

// Where a database is and who connects to it; empty fields take libpq's defaults.
struct Endpoint {
  std::string user;
  std::string password;
  std::string host;
  std::string port = "5432";
  std::string name;
};

// The libpq connection string of endpoint, every value quoted.
std::string ConnectionString(const Endpoint& endpoint);

}  // namespace db
