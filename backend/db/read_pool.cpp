#include "backend/db/read_pool.h"

#include "backend/config/env.h"
#include "backend/db/conninfo.h"

namespace db {

std::string ReadConnectionString() {
  std::string host = config::Getenv("DB_READ_HOST");
  if (host.empty()) return "";
  return Conninfo({{"user", config::Getenv("POSTGRES_USER")},
                   {"password", config::Getenv("POSTGRES_PASSWORD")},
                   {"host", host},
                   {"port", config::GetenvOr("DB_READ_PORT", "5432")},
                   {"dbname", config::Getenv("POSTGRES_DB")}});
}

std::shared_ptr<ConnectionPool> OpenReadPool(std::shared_ptr<PoolMetrics> metrics) {
  std::string standby = ReadConnectionString();
  if (standby.empty()) return nullptr;
  PoolOptions options;
  options.metrics = std::move(metrics);
  options.connectionString = standby;
  options.size = static_cast<int>(config::GetenvInt("DB_POOL_SIZE", 10));
  options.acquireTimeout =
      config::GetenvMillis("DB_ACQUIRE_TIMEOUT_MS", std::chrono::milliseconds(5000));
  options.statementTimeout =
      config::GetenvMillis("DB_STATEMENT_TIMEOUT_MS", std::chrono::milliseconds(15000));
  return std::make_shared<ConnectionPool>(options);
}

}  // namespace db
