#pragma once
// What both programs are put together with: their pools, and how they serve (their own
// routes on LISTEN_ADDR and PORT, and the operational routes beside them or, when
// METRICS_ADDR is set, on a listener of their own).
#include <memory>
#include <vector>

#include "backend/config/common_settings.h"
#include "backend/db/pool.h"
#include "backend/db/pool_metrics.h"
#include "backend/http/router.h"
#include "backend/metrics/registry.h"
#include "backend/ops/health.h"

namespace programs {

// A pool on endpoint with the database settings' limits, counting into metrics. Connections
// open on first use.
std::shared_ptr<db::ConnectionPool> OpenPool(const config::DatabaseSettings& database,
                                             const db::Endpoint& endpoint,
                                             std::shared_ptr<db::PoolMetrics> metrics);

// Mounts the operational routes, counts the server's requests and the
// process's figures into registry, and serves until SIGTERM or SIGINT (see
// runtime::ServeUntilSignalled). Returns the process exit status.
int Serve(const char* program, const config::ServingSettings& settings, http::Router& router,
          std::vector<ops::Check> checks, std::shared_ptr<metrics::Registry> registry);

}  // namespace programs
