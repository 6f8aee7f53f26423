#pragma once
// A second pool on a streaming standby, for reads that may trail the primary by
// its replication delay. Only the gallery's public reads use it; every write and
// every read that must see a write just made stays on the serving pool.
#include <memory>
#include <string>

#include "backend/db/pool.h"

namespace db {

// The libpq connection string of the standby: DB_READ_HOST and DB_READ_PORT
// (default 5432) with the primary's POSTGRES_USER, POSTGRES_PASSWORD and
// POSTGRES_DB; "" when DB_READ_HOST is unset.
std::string ReadConnectionString();

// A pool on the standby with the serving pool's settings (OpenConfiguredPool);
// null when DB_READ_HOST is unset. Connections open on first use.
std::shared_ptr<ConnectionPool> OpenReadPool(
    std::shared_ptr<PoolMetrics> metrics = std::make_shared<PoolMetrics>());

}  // namespace db
