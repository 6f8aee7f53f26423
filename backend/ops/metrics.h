#pragma once
// GET /metrics: the registry in the Prometheus text format, outside /api and
// open to anyone (METRICS_ADDR keeps it off the public port).
#include <memory>

#include "backend/http/router.h"
#include "backend/metrics/registry.h"

namespace ops {

void RegisterMetrics(http::Router& router, std::shared_ptr<const metrics::Registry> registry);

}  // namespace ops
