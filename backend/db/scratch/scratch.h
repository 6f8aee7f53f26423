#pragma once
// Scratch database reset: brings a throw-away PostgreSQL database to the schema of
// init-scripts/init-script.sql and empties its tables between uses.
//
// Typical use, once per test program and then before each test:
//
//   auto pool = db::Pool(reporter);          // TEST_DB_DSN, or the configured default
//   if (!pool) return;                        // Fatal was reported
//   db::Migrate(reporter, *pool);             // drop everything, run the schema script
//   db::TruncateTables(reporter, *pool);      // empty every table
//
// This is the one place that names every table, sequence, enumerated type and function of the
// database; keep it in step with the schema script.
#include <memory>
#include <string>

#include "backend/db/pool.h"

namespace db {

// Where the reset facility reports. A Fatal report ends the caller's current piece of
// work: the functions below return right after it, and an implementation may also
// throw from Fatal to unwind its caller.
class Reporter {
 public:
  virtual ~Reporter() = default;

  // Asks the reporter to attribute the following messages to its caller.
  virtual void Helper() = 0;
  virtual void Log(const std::string& line) = 0;
  virtual void Fatal(const std::string& message) = 0;

  // printf-style Log.
  void Logf(const char* format, ...) __attribute__((format(printf, 2, 3)));
};

// The environment variable holding the scratch database's connection string.
inline constexpr const char* kTestDatabaseVariable = "TEST_DB_DSN";

// TEST_DB_DSN when set and non-empty, otherwise DefaultScratchConnectionString().
std::string ScratchConnectionString();

// The configured default: libpq key=value text for POSTGRES_USER and POSTGRES_PASSWORD
// (omitted when empty) on this machine ("localhost"), port 5432, database
// "velmoria_test", sslmode=disable. Every value is quoted, so no character of a
// password can change the string.
std::string DefaultScratchConnectionString();

// Opens and pings a pool on the scratch database. Returns null after a Fatal report.
std::shared_ptr<ConnectionPool> Pool(Reporter& reporter);

// Drops every table, sequence, enumerated type and function of the schema when the database has
// any table, then runs the schema script as one command.
void Migrate(Reporter& reporter, ConnectionPool& pool);

// Empties every table. Failures are logged and the remaining tables are still emptied.
// Sequences are not restarted.
void TruncateTables(Reporter& reporter, ConnectionPool& pool);

}  // namespace db
