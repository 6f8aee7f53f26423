/*
 * Opens the standby's pool from the environment. An empty DB_READ_HOST gives an empty string,
 * which OpenReadPool turns into a null pool, so its callers must check for null.
 */
#include "backend/db/read_pool.h"

#include "backend/config/env.h"

namespace db {

std::string ReadConnectionString() {
  std::string host = config::Getenv("DB_READ_HOST");
  if (host.empty()) return "";
  return ConnectionStringTo(host, config::GetenvOr("DB_READ_PORT", "5432"));
}

std::shared_ptr<ConnectionPool> OpenReadPool(std::shared_ptr<PoolMetrics> metrics) {
  std::string standby = ReadConnectionString();
  if (standby.empty()) return nullptr;
  return OpenConfiguredPool(standby, std::move(metrics));
}

}  // namespace db
