#pragma once
// The DAV base service: a pool of its own, opened and checked at start-up.
#include <memory>
#include <string>

#include "backend/db/pool.h"

namespace dav {

struct BaseService {
  std::shared_ptr<db::ConnectionPool> db;
};

// "postgres://user:password@host:port/dbname" from the POSTGRES_* settings,
// each part percent-encoded so that reserved characters stay data.
std::string ConnectionURL();

// Runs "SELECT 1" on the pool; throws "db test failed: ..." when it fails.
void testDB(db::ConnectionPool& pool);

// Opens the pool, stores it in Service, then checks it; throws on failure
// (Service keeps the pool then).
void connect(std::shared_ptr<BaseService>& Service);

// The start-up hook: connect, and when that fails without the scratch-run
// marker, the fatal line "failed to initialize prod service: ..." (exit 1).
// Returns Service: empty when not even the pool could be made.
std::shared_ptr<BaseService> Startup();

}  // namespace dav
