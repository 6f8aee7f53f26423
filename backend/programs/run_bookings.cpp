/*
 * Assembles the bookings program: the rules, token authentication and database pool fill one Deps,
 * from which both the routes and the readiness checks are built. Serve then holds the thread until
 * the stop, and its result is the exit status.
 */
#include "backend/auth/token_auth.h"
#include "backend/internal/dav/service.h"
#include "backend/logger/logger.h"
#include "backend/programs/common.h"
#include "backend/programs/programs.h"
#include "backend/programs/run.h"

namespace programs {

int RunBookings(const config::BookingsSettings& settings) {
  const config::DatabaseSettings& database = settings.database;
  std::shared_ptr<dav::BaseService> Service =
      dav::Startup({database.primary, database.pool.statementCache, database.scratchRun});
  auto registry = std::make_shared<metrics::Registry>();
  bookings::Deps deps;
  try {
    bookings::InitPackage(deps, settings.rules);
  } catch (const std::exception& e) {
    logger::Fatalf("%s", e.what());
  }
  try {
    deps.TokenAuth = auth::Init(settings.tokenSecret);
    // Connections open on first use, so a pool made here doesn't show that the database can be
    // reached.
    deps.DB = OpenPool(database, database.primary, db::NewPoolMetrics(*registry));
  } catch (const std::exception& e) {
    logger::Printf("Failed to start: %s", e.what());
    return 1;
  }

  http::Router router;
  MountBookings(router, deps);
  return Serve("bookings", settings.serving, router, BookingsChecks(deps), registry);
}

}  // namespace programs
