#include "backend/db/pool.h"

#include <libpq-fe.h>

#include <algorithm>
#include <future>

#include "backend/db/conninfo.h"
#include "backend/logger/logger.h"
#include "backend/text/percent_encode.h"

namespace db {
namespace {

// The lowest statement bound a session is given near its request's deadline.
constexpr long kLowestStatementBoundMs = 100;

}  // namespace

struct ConnectionPool::Slot {
  std::unique_ptr<pqxx::connection> connection;  // null until first use or after a break
  // The session's statement_timeout in milliseconds as last set; 0 is none.
  long statementTimeoutMs = 0;
  StatementCache statements;  // what this connection has prepared
};

void RefuseNul(std::string_view value) {
  // The database's own words for such a text.
  if (value.find('\0') != std::string_view::npos) {
    throw std::invalid_argument("invalid byte sequence for encoding \"UTF8\": 0x00");
  }
}

std::string ConnectionString(const Endpoint& endpoint) {
  return Conninfo({{"user", endpoint.user},
                   {"password", endpoint.password},
                   {"host", endpoint.host},
                   {"port", endpoint.port},
                   {"dbname", endpoint.name}});
}

ConnectionPool::ConnectionPool(PoolOptions options) : options_(std::move(options)) {
  char* error = nullptr;
  PQconninfoOption* parsed = PQconninfoParse(options_.connectionString.c_str(), &error);
  if (!parsed) {
    std::string message = error ? error : "out of memory";
    PQfreemem(error);
    while (!message.empty() && message.back() == '\n') message.pop_back();
    throw std::invalid_argument(message);
  }
  PQconninfoFree(parsed);
  if (options_.size < 1) options_.size = 1;
  for (int i = 0; i < options_.size; ++i) {
    slots_.push_back(std::make_unique<Slot>());
    idle_.push_back(slots_.back().get());
  }
}

ConnectionPool::~ConnectionPool() = default;

std::string WithSessionOptions(const std::string& connectionString,
                               std::chrono::milliseconds statementTimeout) {
  if (statementTimeout.count() == 0) return connectionString;
  // Carried in the connection string so that they hold on every reconnect.
  std::string ms = std::to_string(statementTimeout.count());
  std::string value =
      "-c statement_timeout=" + ms + " -c idle_in_transaction_session_timeout=" + ms;
  bool isURL = connectionString.rfind("postgres://", 0) == 0 ||
               connectionString.rfind("postgresql://", 0) == 0;
  if (!isURL) return connectionString + " options=" + QuoteConninfoValue(value);
  char separator = connectionString.find('?') == std::string::npos ? '?' : '&';
  return connectionString + separator + "options=" + text::PercentEncode(value);
}

std::unique_ptr<pqxx::connection> ConnectionPool::open() {
  if (!options_.statementCache)
    return std::make_unique<pqxx::connection>(options_.connectionString);
  return std::make_unique<pqxx::connection>(
      WithSessionOptions(options_.connectionString, options_.statementTimeout));
}

ConnectionPool::Slot* ConnectionPool::acquire(const context::Context& ctx) {
  PoolMetrics& m = *options_.metrics;
  auto started = context::Clock::now();
  std::unique_lock lock(mu_);
  if (waiters_.empty() && !idle_.empty()) {
    Slot* slot = idle_.back();
    idle_.pop_back();
    m.inUse.Add(1);
    if (slot->connection) m.idle.Add(-1);
    m.acquireWait.Observe(context::Clock::now() - started);
    return slot;
  }
  // Queue behind those already waiting; release() hands a connection to the
  // first waiter directly, so a thread that just gave one back can't take it
  // again ahead of them. A connection handed over stays counted as in use.
  Waiter waiter;
  waiters_.push_back(&waiter);
  auto wait = ctx.Remaining(options_.acquireTimeout);
  bool lent = waiter.handed.wait_for(lock, ctx.stop, wait, [&] { return waiter.slot != nullptr; });
  if (!lent) waiters_.erase(std::find(waiters_.begin(), waiters_.end(), &waiter));
  lock.unlock();
  m.acquireWait.Observe(context::Clock::now() - started);
  if (!lent) {
    if (!ctx.stop.stop_requested()) m.acquireTimeouts.Add();
    ctx.Check();
    throw PoolExhausted();
  }
  return waiter.slot;
}

void ConnectionPool::release(Slot* slot, bool broken) {
  if (broken) slot->connection.reset();
  std::lock_guard lock(mu_);
  if (waiters_.empty()) {
    idle_.push_back(slot);
    options_.metrics->inUse.Add(-1);
    if (slot->connection) options_.metrics->idle.Add(1);
    return;
  }
  Waiter* first = waiters_.front();
  waiters_.pop_front();
  first->slot = slot;
  // Under the lock: once it is released the waiter may return and its
  // condition variable be gone.
  first->handed.notify_one();
}

// The statement bound of a unit of work in milliseconds (0: none): what is
// left of the request's deadline, never more than the unit's bound.
long ConnectionPool::statementBound(const context::Context& ctx,
                                    std::chrono::milliseconds bound) const {
  long configured = static_cast<long>(bound.count());
  long want = configured;
  if (ctx.deadline) {
    auto cap = configured > 0 ? bound : std::chrono::milliseconds::max();
    want = static_cast<long>(ctx.Remaining(cap).count());
    if (want == 0) ctx.Check();
    if (want == 0) throw context::Ended("context deadline exceeded");
  }
  // Never so low that the SET itself, or the next request's, is cut short:
  // the cancellation at the deadline still ends a statement on time.
  if (want != 0 && want < kLowestStatementBoundMs) want = kLowestStatementBoundMs;
  return want;
}

// The session's statement_timeout follows the unit's bound. It is set only
// when it must come down, or when it sits well below what the request may
// use, so a request with time to spare pays no extra round trip.
void ConnectionPool::boundSession(Slot& slot, long want) {
  long current = slot.statementTimeoutMs;
  if (want == current) return;
  bool mustLower = want != 0 && (current == 0 || current > want);
  bool farBelow = want == 0 || current < want - want / 10;
  if (!mustLower && !farBelow) return;
  try {
    pqxx::nontransaction tx(*slot.connection);
    tx.exec("SET statement_timeout = " + std::to_string(want));
  } catch (...) {
    slot.connection.reset();  // its bound is unknown now
    throw;
  }
  slot.statementTimeoutMs = want;
}

// Without a session of our own, the bounds hold for the transaction only;
// both go in one round trip.
void ConnectionPool::boundTransaction(pqxx::work& tx, const Lease& lease) {
  if (lease.localBoundMs <= 0) return;
  std::string idle = std::to_string(options_.statementTimeout.count());
  tx.exec("SET LOCAL statement_timeout = " + std::to_string(lease.localBoundMs) +
          "; SET LOCAL idle_in_transaction_session_timeout = " + idle);
}

namespace {

// Sends the server a cancel request for whatever the connection runs when the
// context's cancellation fires. The request goes out from a thread of its own:
// the stop fires on a server I/O thread, and libpq's cancel opens a new
// connection and waits for the server, which must never hold up other clients.
class CancelOnStop {
 public:
  CancelOnStop(pqxx::connection& c, const std::stop_token& stop)
      : callback_(std::in_place, stop, [this, &c] {
          sent_ = true;
          pending_ = std::async(std::launch::async, [&c] {
            try {
              c.cancel_query();
            } catch (const std::exception&) {
              // The statement runs on to its own bound; the connection is replaced.
            }
          });
        }) {}
  ~CancelOnStop() { Disarm(); }

  // Stops listening for the cancellation and waits for a cancel in flight;
  // true when one was sent. A cancel that arrives after its statement
  // finished could hit the next one, so a connection that saw one is not reused.
  bool Disarm() {
    callback_.reset();  // waits for a callback that is running
    if (pending_.valid()) pending_.wait();
    return sent_;
  }
  bool Sent() const { return sent_; }

 private:
  std::atomic<bool> sent_{false};
  std::future<void> pending_;
  std::optional<std::stop_callback<std::function<void()>>> callback_;
};

}  // namespace

void ConnectionPool::withConnection(const context::Context& ctx, std::chrono::milliseconds bound,
                                    const std::function<void(Lease&)>& fn) {
  // A connection that sat idle may have been cut by a server restart; its
  // first use then fails with broken_connection before anything ran, and the
  // work is tried once more on a fresh connection.
  for (int attempt = 0;; ++attempt) {
    ctx.Check();
    Slot* slot = acquire(ctx);
    bool reused = slot->connection != nullptr;
    bool cancelled = false;
    try {
      if (!slot->connection) {
        slot->connection = open();
        slot->statementTimeoutMs = static_cast<long>(options_.statementTimeout.count());
        slot->statements.Clear();
      }
      long boundMs = statementBound(ctx, bound);
      if (options_.statementCache) boundSession(*slot, boundMs);
      Lease lease{*slot->connection, options_.statementCache ? &slot->statements : nullptr,
                  options_.statementCache ? 0 : boundMs};
      {
        CancelOnStop guard(*slot->connection, ctx.stop);
        try {
          // Cancelled before anything ran: the cancel request found nothing to stop.
          if (guard.Sent()) ctx.Check();
          fn(lease);
        } catch (...) {
          cancelled = guard.Disarm();
          countFailure(std::current_exception());
          throw;
        }
        cancelled = guard.Disarm();
      }
      bool broken = cancelled || !slot->connection->is_open();
      release(slot, broken);
      return;
    } catch (const pqxx::in_doubt_error&) {
      release(slot, true);
      throw;
    } catch (const pqxx::broken_connection&) {
      release(slot, true);
      if (cancelled) ctx.Check();
      if (!reused || attempt > 0) throw;
    } catch (...) {
      bool broken = cancelled || (slot->connection && !slot->connection->is_open());
      release(slot, broken);
      throw;
    }
  }
}

// Database errors and lost connections count; a caller's own exception
// thrown inside a transaction (to roll it back) does not.
void ConnectionPool::countFailure(const std::exception_ptr& failure) {
  try {
    std::rethrow_exception(failure);
  } catch (const pqxx::failure&) {
    options_.metrics->statementErrors.Add();
  } catch (...) {
  }
}

void ConnectionPool::ExecScript(const std::string& script) {
  withConnection(context::Context(), options_.statementTimeout, [&](Lease& lease) {
    pqxx::nontransaction tx(lease.connection);
    tx.exec(script);
  });
}

void ConnectionPool::Ping(const context::Context& ctx) {
  pqxx::result r = Query(ctx, "SELECT 1");
  if (r.size() != 1 || r[0][0].as<int>() != 1) throw std::runtime_error("unexpected ping result");
}

}  // namespace db
