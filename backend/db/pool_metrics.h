#pragma once
// What the connection pool counts. A pool made without a registered set
// counts into one nobody reads.
#include <memory>

#include "backend/metrics/registry.h"

namespace db {

struct PoolMetrics {
  PoolMetrics();
  metrics::Gauge inUse;  // connections lent out
  metrics::Gauge idle;   // open connections waiting to be lent
  metrics::Histogram acquireWait;
  metrics::Counter acquireTimeouts;  // waits that ran out of time
  metrics::Counter statementErrors;  // units of work ended by a database error
};

// A set registered as db_pool_connections{state}, db_pool_acquire_wait_seconds,
// db_pool_acquire_timeouts_total and db_statement_errors_total.
std::shared_ptr<PoolMetrics> NewPoolMetrics(metrics::Registry& registry);

}  // namespace db
