#include "backend/db/pool.h"

#include <libpq-fe.h>

#include "backend/config/env.h"
#include "backend/db/conninfo.h"
#include "backend/logger/logger.h"
#include "backend/text/percent_encode.h"

namespace db {

std::shared_ptr<ConnectionPool> DB;

struct ConnectionPool::Slot {
  std::unique_ptr<pqxx::connection> connection;  // null until first use or after a break
};

void RefuseNul(std::string_view value) {
  // The database's own words for such a text.
  if (value.find('\0') != std::string_view::npos) {
    throw std::invalid_argument("invalid byte sequence for encoding \"UTF8\": 0x00");
  }
}

std::string ServingConnectionString() {
  return Conninfo({{"user", config::Getenv("POSTGRES_USER")},
                   {"password", config::Getenv("POSTGRES_PASSWORD")},
                   {"host", config::Getenv("POSTGRES_HOST")},
                   {"port", config::GetenvOr("POSTGRES_PORT", "5432")},
                   {"dbname", config::Getenv("POSTGRES_DB")}});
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
  std::string value = "-c statement_timeout=" + ms + " -c idle_in_transaction_session_timeout=" + ms;
  bool isURL = connectionString.rfind("postgres://", 0) == 0 ||
               connectionString.rfind("postgresql://", 0) == 0;
  if (!isURL) return connectionString + " options=" + QuoteConninfoValue(value);
  char separator = connectionString.find('?') == std::string::npos ? '?' : '&';
  return connectionString + separator + "options=" + text::PercentEncode(value);
}

std::unique_ptr<pqxx::connection> ConnectionPool::open() {
  return std::make_unique<pqxx::connection>(
      WithSessionOptions(options_.connectionString, options_.statementTimeout));
}

ConnectionPool::Slot* ConnectionPool::acquire() {
  std::unique_lock lock(mu_);
  if (!freed_.wait_for(lock, options_.acquireTimeout, [&] { return !idle_.empty(); })) {
    throw PoolExhausted();
  }
  Slot* slot = idle_.back();
  idle_.pop_back();
  return slot;
}

void ConnectionPool::release(Slot* slot, bool broken) {
  if (broken) slot->connection.reset();
  {
    std::lock_guard lock(mu_);
    idle_.push_back(slot);
  }
  freed_.notify_one();
}

void ConnectionPool::withConnection(const std::function<void(pqxx::connection&)>& fn) {
  // A connection that sat idle may have been cut by a server restart; its
  // first use then fails with broken_connection before anything ran, and the
  // work is tried once more on a fresh connection.
  for (int attempt = 0;; ++attempt) {
    Slot* slot = acquire();
    bool reused = slot->connection != nullptr;
    try {
      if (!slot->connection) slot->connection = open();
      fn(*slot->connection);
      bool broken = !slot->connection->is_open();
      release(slot, broken);
      return;
    } catch (const pqxx::in_doubt_error&) {
      release(slot, true);
      throw;
    } catch (const pqxx::broken_connection&) {
      release(slot, true);
      if (!reused || attempt > 0) throw;
    } catch (...) {
      bool broken = slot->connection && !slot->connection->is_open();
      release(slot, broken);
      throw;
    }
  }
}

void ConnectionPool::ExecScript(const std::string& script) {
  withConnection([&](pqxx::connection& c) {
    pqxx::nontransaction tx(c);
    tx.exec(script);
  });
}

void ConnectionPool::Ping() {
  pqxx::result r = Query("SELECT 1");
  if (r.size() != 1 || r[0][0].as<int>() != 1) throw std::runtime_error("unexpected ping result");
}

}  // namespace db

namespace db {

std::shared_ptr<ConnectionPool> OpenServingPool() {
  PoolOptions options;
  options.connectionString = ServingConnectionString();
  options.size = static_cast<int>(config::GetenvInt("DB_POOL_SIZE", 10));
  options.acquireTimeout =
      config::GetenvMillis("DB_ACQUIRE_TIMEOUT_MS", std::chrono::milliseconds(5000));
  options.statementTimeout =
      config::GetenvMillis("DB_STATEMENT_TIMEOUT_MS", std::chrono::milliseconds(15000));
  return std::make_shared<ConnectionPool>(options);
}

}  // namespace db
