#include "backend/internal/s3/store_metrics.h"

namespace s3 {
namespace {

// From a quick HEAD on the same machine to a large upload's minute.
constexpr double kDurationBounds[] = {0.001, 0.0025, 0.005, 0.01, 0.025, 0.05, 0.1, 0.25,
                                      0.5,   1,      2.5,   5,    10,    30,   60};

}  // namespace

StoreMetrics::Operation::Operation() : duration(kDurationBounds) {}

std::shared_ptr<StoreMetrics> NewStoreMetrics(metrics::Registry& registry) {
  auto m = std::make_shared<StoreMetrics>();
  const std::pair<const char*, const StoreMetrics::Operation*> operations[] = {
      {"PutObject", &m->put}, {"HeadObject", &m->head}, {"DeleteObject", &m->remove}};
  for (const auto& [name, operation] : operations) {
    registry.Add("object_store_request_duration_seconds",
                 "Time of object store calls, failed ones included.", {{"operation", name}},
                 operation->duration, m);
  }
  for (const auto& [name, operation] : operations) {
    registry.Add("object_store_request_errors_total",
                 "Object store calls that failed: no reply, a reply other than success, or "
                 "stopped by their request's cancellation.",
                 {{"operation", name}}, operation->errors, m);
  }
  return m;
}

}  // namespace s3
