#pragma once
// How a program serves: its own routes on LISTEN_ADDR and PORT, and the
// operational routes (/healthz, /readyz, /metrics) beside them or, when
// METRICS_ADDR is set, on a listener of their own, so that they can be kept
// off the public port.
#include <atomic>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "backend/http/router.h"
#include "backend/metrics/registry.h"
#include "backend/ops/health.h"

namespace ops {

struct Address {
  std::string host;
  unsigned short port = 0;
};

// METRICS_ADDR as host:port ("127.0.0.1:9090", "[::1]:9090"); nullopt when
// unset. Throws std::invalid_argument when it is not host:port.
std::optional<Address> MetricsAddressFromEnv();

// Mounts /healthz, /readyz and /metrics. draining is set once a stop signal
// has come; readiness results are shared for READY_CACHE_MS (see RegisterHealth).
void MountOperations(http::Router& router, std::vector<Check> checks,
                     std::shared_ptr<const std::atomic<bool>> draining,
                     std::shared_ptr<const metrics::Registry> registry);

// Mounts the operational routes, counts the server's requests and the
// process's figures into registry, and serves until SIGTERM or SIGINT (see
// http::ServeUntilSignalled). Returns the process exit status.
int ServeProgram(const char* program, unsigned short defaultPort, http::Router& router,
                 std::vector<Check> checks, std::shared_ptr<metrics::Registry> registry);

}  // namespace ops
