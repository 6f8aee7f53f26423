#pragma once
// The operational routes (/healthz, /readyz, /metrics) a program serves beside
// its own or, when METRICS_ADDR is set, on a listener of their own, so that
// they can be kept off the public port.
#include <atomic>
#include <chrono>
#include <memory>
#include <vector>

#include "backend/http/router.h"
#include "backend/metrics/registry.h"
#include "backend/ops/health.h"

namespace ops {

// Mounts /healthz, /readyz and /metrics. draining is set once a stop signal
// has come; readiness results are shared for readyCache (READY_CACHE_MS, see
// RegisterHealth).
void MountOperations(http::Router& router, std::vector<Check> checks,
                     std::shared_ptr<const std::atomic<bool>> draining,
                     std::shared_ptr<const metrics::Registry> registry,
                     std::chrono::milliseconds readyCache = kDefaultReadyCache);

}  // namespace ops
