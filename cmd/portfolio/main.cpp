// The gallery program.
#include <cstring>

#include "backend/auth/token_auth.h"
#include "backend/db/pool.h"
#include "backend/db/settings.h"
#include "backend/handlers/portfolio/images.h"
#include "backend/http/server.h"
#include "backend/internal/s3/client.h"
#include "backend/logger/logger.h"
#include "backend/programs/programs.h"

int main(int argc, char** argv) {
  http::BlockTerminationSignals();
  if (argc > 1 && std::strcmp(argv[1], "--scratch") == 0) db::ApplyScratchDefaults();
  portfolio::Deps deps;
  try {
    deps.TokenAuth = auth::Init();
    deps.DB = db::OpenServingPool();
    if (auto storage = s3::ConfigFromEnv()) deps.Client = s3::NewClient(*storage);
  } catch (const std::exception& e) {
    logger::Printf("Failed to start: %s", e.what());
    return 1;
  }

  http::Router router;
  auto draining = std::make_shared<std::atomic<bool>>(false);
  programs::MountPortfolio(router, deps, draining);
  return http::ServeUntilSignalled(router, http::ServerOptionsFromEnv(8080), "portfolio", draining);
}
