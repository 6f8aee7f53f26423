/*
 * Assembles the portfolio program: each setting becomes a field of one Deps, from which the routes
 * and the readiness checks are built before Serve takes over the thread. An exception while the
 * dependencies are made is logged and gives status 1, before any router exists.
 */
#include "backend/auth/token_auth.h"
#include "backend/internal/s3/client.h"
#include "backend/logger/logger.h"
#include "backend/programs/common.h"
#include "backend/programs/programs.h"
#include "backend/programs/run.h"

namespace programs {

int RunPortfolio(const config::PortfolioSettings& settings) {
  auto registry = std::make_shared<metrics::Registry>();
  portfolio::Deps deps;
  try {
    deps.TokenAuth = auth::Init(settings.tokenSecret);
    deps.DB = OpenPool(settings.database, settings.database.primary, db::NewPoolMetrics(*registry));
    // The read pool shares the primary's limits but counts into a separate PoolMetrics, made
    // without the registry.
    if (settings.readDatabase) {
      deps.ReadDB =
          OpenPool(settings.database, *settings.readDatabase, std::make_shared<db::PoolMetrics>());
    }
    deps.PublicReadShare = settings.publicShare;
    auto storeMetrics = s3::NewStoreMetrics(*registry);
    // Without object store settings Client stays unset, and PortfolioChecks then leaves out that
    // check.
    if (settings.objectStore) deps.Client = s3::NewClient(*settings.objectStore, storeMetrics);
    deps.ImageProcessing = portfolio::NewImageProcessingHistogram(*registry);
    deps.UploadMaxBytes = settings.uploadMaxBytes;
    deps.MaxImagePixels = settings.maxImagePixels;
  } catch (const std::exception& e) {
    logger::Printf("Failed to start: %s", e.what());
    return 1;
  }

  http::Router router;
  MountPortfolio(router, deps);
  return Serve("portfolio", settings.serving, router, PortfolioChecks(deps), registry);
}

}  // namespace programs
