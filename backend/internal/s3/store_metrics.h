#pragma once
// What the object store client counts: per operation, how long each call
// took (failed ones included) and how many failed. A client made without a
// registered set counts into one nobody reads.
#include <memory>

#include "backend/metrics/registry.h"

namespace s3 {

struct StoreMetrics {
  struct Operation {
    Operation();
    metrics::Histogram duration;
    metrics::Counter errors;
  };
  Operation put;     // PutObject
  Operation head;    // HeadObject
  Operation remove;  // DeleteObject
};

// A set registered as object_store_request_duration_seconds{operation} and
// object_store_request_errors_total{operation}.
std::shared_ptr<StoreMetrics> NewStoreMetrics(metrics::Registry& registry);

}  // namespace s3
