// The bookings program.
#include <cstring>

#include "backend/auth/token_auth.h"
#include "backend/db/pool.h"
#include "backend/db/settings.h"
#include "backend/handlers/bookings/bookings.h"
#include "backend/http/server.h"
#include "backend/internal/dav/service.h"
#include "backend/logger/logger.h"

int main(int argc, char** argv) {
  http::BlockTerminationSignals();
  if (argc > 1 && std::strcmp(argv[1], "--scratch") == 0) db::ApplyScratchDefaults();
  dav::Startup();
  try {
    bookings::InitPackage();
  } catch (const std::exception& e) {
    logger::Fatalf("%s", e.what());
  }
  try {
    auth::Init();
  } catch (const std::exception& e) {
    logger::Printf("Failed to start: %s", e.what());
    return 1;
  }
  db::DB = db::OpenServingPool();

  http::Router router;
  bookings::RegisterRoutes(router);
  return http::ServeUntilSignalled(router, http::ServerOptionsFromEnv(8081), "bookings");
}
