// The gallery program.
#include <cstring>

#include "backend/auth/token_auth.h"
#include "backend/db/pool.h"
#include "backend/db/read_pool.h"
#include "backend/db/settings.h"
#include "backend/db/share.h"
#include "backend/handlers/portfolio/images.h"
#include "backend/http/server.h"
#include "backend/internal/s3/client.h"
#include "backend/logger/logger.h"
#include "backend/metrics/registry.h"
#include "backend/ops/program.h"
#include "backend/programs/programs.h"

int main(int argc, char** argv) {
  http::BlockTerminationSignals();
  if (argc > 1 && std::strcmp(argv[1], "--scratch") == 0) db::ApplyScratchDefaults();
  auto registry = std::make_shared<metrics::Registry>();
  portfolio::Deps deps;
  try {
    deps.TokenAuth = auth::Init();
    deps.DB = db::OpenServingPool(db::NewPoolMetrics(*registry));
    deps.ReadDB = db::OpenReadPool();
    deps.PublicReadShare = db::PublicShareFromEnv();
    auto storeMetrics = s3::NewStoreMetrics(*registry);
    if (auto storage = s3::ConfigFromEnv()) deps.Client = s3::NewClient(*storage, storeMetrics);
    deps.ImageProcessing = portfolio::NewImageProcessingHistogram(*registry);
  } catch (const std::exception& e) {
    logger::Printf("Failed to start: %s", e.what());
    return 1;
  }

  http::Router router;
  programs::MountPortfolio(router, deps);
  return ops::ServeProgram("portfolio", 8080, router, programs::PortfolioChecks(deps), registry);
}
