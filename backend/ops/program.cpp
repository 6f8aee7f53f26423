/*
 * Mounts the health and metrics routes on one router in a single call, passing ownership of its
 * arguments on to the two registering functions.
 */
#include "backend/ops/program.h"

#include "backend/ops/metrics.h"

namespace ops {

void MountOperations(http::Router& router, std::vector<Check> checks,
                     std::shared_ptr<const std::atomic<bool>> draining,
                     std::shared_ptr<const metrics::Registry> registry,
                     std::chrono::milliseconds readyCache) {
  RegisterHealth(router, std::move(checks), std::move(draining), readyCache);
  RegisterMetrics(router, std::move(registry));
}

}  // namespace ops
