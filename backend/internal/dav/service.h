#pragma once
// The DAV base service: a pool of its own, opened and checked at start-up.
#include <memory>
#include <string>

#include "backend/db/pool.h"

namespace dav {

struct BaseService {
  std::shared_ptr<db::ConnectionPool> db;
};

// "postgres://user:password@host:port/dbname" of the database, each part
// percent-encoded so that reserved characters stay data.
std::string ConnectionURL(const db::Endpoint& database);

// Runs "SELECT 1" on the pool; throws "db test failed: ..." when it fails.
void testDB(db::ConnectionPool& pool);

// How the service reaches its database: the serving pool's database and statement cache
// setting, and whether this is a scratch run (SCRATCH_RUN, or a program's --scratch).
struct Settings {
  db::Endpoint database;
  bool statementCache = true;
  bool scratchRun = false;
};

// Opens the pool, stores it in Service, then checks it; throws on failure
// (Service keeps the pool then).
void connect(std::shared_ptr<BaseService>& Service, const Settings& settings);

// The start-up hook: connect, and when that fails outside a scratch run, the
// fatal line "failed to initialize prod service: ..." (exit 1).
// Returns Service: empty when not even the pool could be made.
std::shared_ptr<BaseService> Startup(const Settings& settings);

}  // namespace dav
