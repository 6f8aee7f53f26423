/*
 * Gives the pool's wait histogram its buckets and publishes the pool's counts in a metrics
 * registry. NewPoolMetrics makes one shared set, registers its five members under four names and
 * returns that same set, for a pool to count into.
 */
#include "backend/db/pool_metrics.h"

namespace db {
namespace {

// From no wait at all to the longest acquire timeout an operator would set.
constexpr double kAcquireWaitBounds[] = {0.0001, 0.0005, 0.001, 0.005, 0.01, 0.05,
                                         0.1,    0.5,    1,     2.5,   5,    10};

}  // namespace

PoolMetrics::PoolMetrics() : acquireWait(kAcquireWaitBounds) {}

std::shared_ptr<PoolMetrics> NewPoolMetrics(metrics::Registry& registry) {
  auto m = std::make_shared<PoolMetrics>();
  const char* connections = "Connections of the serving pool: lent out, or open and waiting.";
  // Both gauges go under one name and differ only in the state label. The owning pointer is passed
  // beside each reference, since the members live only as long as the set does.
  registry.Add("db_pool_connections", connections, {{"state", "in_use"}}, m->inUse, m);
  registry.Add("db_pool_connections", connections, {{"state", "idle"}}, m->idle, m);
  registry.Add("db_pool_acquire_wait_seconds", "Time spent waiting for a pool connection.", {},
               m->acquireWait, m);
  registry.Add("db_pool_acquire_timeouts_total",
               "Waits for a pool connection that ran out of time (DB_ACQUIRE_TIMEOUT_MS or the "
               "request's deadline).",
               {}, m->acquireTimeouts, m);
  registry.Add("db_statement_errors_total",
               "Statements or transactions that failed with a database error or a lost "
               "connection.",
               {}, m->statementErrors, m);
  return m;
}

}  // namespace db
