// The bookings program.
#include <cstring>

#include "backend/auth/token_auth.h"
#include "backend/db/pool.h"
#include "backend/db/settings.h"
#include "backend/handlers/bookings/bookings.h"
#include "backend/http/server.h"
#include "backend/internal/dav/service.h"
#include "backend/logger/logger.h"
#include "backend/metrics/registry.h"
#include "backend/ops/program.h"
#include "backend/programs/programs.h"

int main(int argc, char** argv) {
  http::BlockTerminationSignals();
  if (argc > 1 && std::strcmp(argv[1], "--scratch") == 0) db::ApplyScratchDefaults();
  std::shared_ptr<dav::BaseService> Service = dav::Startup();
  auto registry = std::make_shared<metrics::Registry>();
  bookings::Deps deps;
  try {
    bookings::InitPackage(deps);
  } catch (const std::exception& e) {
    logger::Fatalf("%s", e.what());
  }
  try {
    deps.TokenAuth = auth::Init();
    deps.DB = db::OpenServingPool(db::NewPoolMetrics(*registry));
  } catch (const std::exception& e) {
    logger::Printf("Failed to start: %s", e.what());
    return 1;
  }

  http::Router router;
  programs::MountBookings(router, deps);
  return ops::ServeProgram("bookings", 8081, router, programs::BookingsChecks(deps), registry);
}
