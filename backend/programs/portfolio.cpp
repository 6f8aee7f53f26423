#include "backend/apidoc/documents.h"
#include "backend/ops/health.h"
#include "backend/programs/programs.h"

namespace programs {

void MountPortfolio(http::Router& router, const portfolio::Deps& deps,
                    std::shared_ptr<const std::atomic<bool>> draining) {
  portfolio::RegisterRoutes(router, deps);
  std::vector<ops::Check> checks = {ops::DatabaseCheck(deps.DB)};
  if (deps.Client) checks.push_back(ops::ObjectStoreCheck(deps.Client, portfolio::kBucket));
  ops::RegisterHealth(router, std::move(checks), std::move(draining));
  apidoc::RegisterDocs(router, apidoc::PortfolioDocument());
}

}  // namespace programs
