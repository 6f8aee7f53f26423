/*
 * Opens database pools and takes a program from a filled router to a running server. Serve chooses
 * the router for the operational routes, wires the metrics into the registry and hands the
 * listeners to runtime::ServeUntilSignalled, which holds the calling thread until the stop. One
 * draining flag links the two ends: the operational routes receive it and the runtime sets it.
 */
#include "backend/programs/common.h"

#include <atomic>
#include <string>

#include "backend/http/server.h"
#include "backend/metrics/process.h"
#include "backend/ops/metrics.h"
#include "backend/ops/program.h"
#include "backend/runtime/serve.h"

namespace programs {
namespace {

// Scrapes and probes are few and quick: a couple of workers serve them.
constexpr int kOperationsWorkers = 2;
constexpr size_t kOperationsQueueLimit = 64;
constexpr size_t kOperationsMaxConnections = 32;

}  // namespace

std::shared_ptr<db::ConnectionPool> OpenPool(const config::DatabaseSettings& database,
                                             const db::Endpoint& endpoint,
                                             std::shared_ptr<db::PoolMetrics> metrics) {
  // A copy, so that each pool gets its own connection string and metrics while the shared settings
  // stay unchanged.
  db::PoolOptions options = database.pool;
  options.connectionString = db::ConnectionString(endpoint);
  options.metrics = std::move(metrics);
  return std::make_shared<db::ConnectionPool>(options);
}

int Serve(const char* program, const config::ServingSettings& settings, http::Router& router,
          std::vector<ops::Check> checks, std::shared_ptr<metrics::Registry> registry) {
  const std::optional<config::Address>& separate = settings.operations;
  http::Router operations;
  http::Router& target = separate ? operations : router;
  auto draining = std::make_shared<std::atomic<bool>>(false);
  ops::MountOperations(target, std::move(checks), draining, registry, settings.readyCache);

  metrics::AddProcessMetrics(*registry);
  auto serverMetrics =
      std::make_shared<http::ServerMetrics>(std::vector<const http::Router*>{&router, &operations});
  http::RegisterServerMetrics(*registry, serverMetrics);

  std::vector<runtime::Listener> listeners;
  http::ServerOptions options = settings.server;
  options.metrics = serverMetrics;
  // First in the list, hence first to shut down, while the operations listener still answers.
  listeners.push_back({&router, options, program});
  if (separate) {
    // The same options object is changed and reused, so whatever isn't overridden here, the
    // metrics included, matches the main listener.
    options.address = separate->host;
    options.port = separate->port;
    options.workers = kOperationsWorkers;
    options.queueLimit = kOperationsQueueLimit;
    options.maxConnections = kOperationsMaxConnections;
    listeners.push_back({&operations, options, std::string(program) + " operations"});
  }
  return runtime::ServeUntilSignalled(listeners, draining);
}

}  // namespace programs
