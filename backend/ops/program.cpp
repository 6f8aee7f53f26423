#include "backend/ops/program.h"

#include <stdexcept>

#include "backend/config/env.h"
#include "backend/http/server.h"
#include "backend/logger/logger.h"
#include "backend/metrics/process.h"
#include "backend/ops/metrics.h"

namespace ops {
namespace {

// Scrapes and probes are few and quick: a couple of workers serve them.
constexpr int kOperationsWorkers = 2;
constexpr size_t kOperationsQueueLimit = 64;
constexpr size_t kOperationsMaxConnections = 32;

}  // namespace

std::optional<Address> MetricsAddressFromEnv() {
  std::string value = config::Getenv("METRICS_ADDR");
  if (value.empty()) return std::nullopt;
  const std::invalid_argument bad("METRICS_ADDR must be host:port, not \"" + value + "\"");
  size_t colon = value.rfind(':');
  if (colon == std::string::npos || colon == 0) throw bad;
  Address address{value.substr(0, colon), 0};
  if (address.host.front() == '[' && address.host.back() == ']') {
    address.host = address.host.substr(1, address.host.size() - 2);
  }
  std::string port = value.substr(colon + 1);
  if (port.empty() || port.size() > 5 ||
      port.find_first_not_of("0123456789") != std::string::npos || std::stoul(port) > 65535 ||
      address.host.empty()) {
    throw bad;
  }
  address.port = static_cast<unsigned short>(std::stoul(port));
  return address;
}

void MountOperations(http::Router& router, std::vector<Check> checks,
                     std::shared_ptr<const std::atomic<bool>> draining,
                     std::shared_ptr<const metrics::Registry> registry) {
  RegisterHealth(router, std::move(checks), std::move(draining),
                 config::GetenvMillis("READY_CACHE_MS", kDefaultReadyCache));
  RegisterMetrics(router, std::move(registry));
}

int ServeProgram(const char* program, unsigned short defaultPort, http::Router& router,
                 std::vector<Check> checks, std::shared_ptr<metrics::Registry> registry) {
  std::optional<Address> separate;
  try {
    separate = MetricsAddressFromEnv();
  } catch (const std::exception& e) {
    logger::Printf("Failed to start: %s", e.what());
    return 1;
  }
  http::Router operations;
  http::Router& target = separate ? operations : router;
  auto draining = std::make_shared<std::atomic<bool>>(false);
  MountOperations(target, std::move(checks), draining, registry);

  metrics::AddProcessMetrics(*registry);
  auto serverMetrics =
      std::make_shared<http::ServerMetrics>(std::vector<const http::Router*>{&router, &operations});
  http::RegisterServerMetrics(*registry, serverMetrics);

  std::vector<http::Listener> listeners;
  http::ServerOptions options = http::ServerOptionsFromEnv(defaultPort);
  options.metrics = serverMetrics;
  listeners.push_back({&router, options, program});
  if (separate) {
    options.address = separate->host;
    options.port = separate->port;
    options.workers = kOperationsWorkers;
    options.queueLimit = kOperationsQueueLimit;
    options.maxConnections = kOperationsMaxConnections;
    listeners.push_back({&operations, options, std::string(program) + " operations"});
  }
  return http::ServeUntilSignalled(listeners, draining);
}

}  // namespace ops
