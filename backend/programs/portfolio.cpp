/*
 * Puts the portfolio API and its document on one router, and derives the readiness checks from the
 * dependencies that are set.
 */
#include "backend/apidoc/documents.h"
#include "backend/programs/programs.h"

namespace programs {

void MountPortfolio(http::Router& router, const portfolio::Deps& deps) {
  portfolio::RegisterRoutes(router, deps);
  apidoc::RegisterDocs(router, apidoc::PortfolioDocument());
}

std::vector<ops::Check> PortfolioChecks(const portfolio::Deps& deps) {
  std::vector<ops::Check> checks = {ops::DatabaseCheck(deps.DB)};
  // Optional dependencies are checked only when configured, so leaving one out can't fail
  // readiness.
  if (deps.ReadDB) checks.push_back(ops::DatabaseCheck(deps.ReadDB, "read_database"));
  if (deps.Client) checks.push_back(ops::ObjectStoreCheck(deps.Client, portfolio::kBucket));
  return checks;
}

}  // namespace programs
