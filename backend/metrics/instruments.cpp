/*
 * Sorts measured durations into per-bucket counts and a nanosecond total by relaxed atomic
 * additions, and turns them into cumulative figures in seconds when read.
 */
#include "backend/metrics/instruments.h"

#include <algorithm>
#include <cmath>

namespace metrics {

Histogram::Histogram(std::span<const double> bounds)
    : bounds_(bounds.begin(), bounds.end()),
      counts_(std::make_unique<std::atomic<uint64_t>[]>(bounds.size() + 1)) {
  boundsNs_.reserve(bounds_.size());
  for (double seconds : bounds_) boundsNs_.push_back(std::llround(seconds * 1e9));
}

void Histogram::Observe(std::chrono::nanoseconds duration) {
  int64_t ns = duration.count();
  // Finds the first bound not below ns, so a duration equal to a bound counts in its bucket. With
  // bounds 0.1 and 0.5, 100 ms gives index 0 and 1 s gives 2, the extra +Inf slot.
  size_t bucket = static_cast<size_t>(std::lower_bound(boundsNs_.begin(), boundsNs_.end(), ns) -
                                      boundsNs_.begin());
  counts_[bucket].fetch_add(1, std::memory_order_relaxed);
  sumNs_.fetch_add(ns, std::memory_order_relaxed);
}

Histogram::Reading Histogram::Read() const {
  Reading reading;
  reading.cumulative.reserve(bounds_.size() + 1);
  // Each slot holds only its own observations; the running sum turns 2, 1, 3 into 2, 3, 6.
  for (size_t i = 0; i <= bounds_.size(); ++i) {
    reading.count += counts_[i].load(std::memory_order_relaxed);
    reading.cumulative.push_back(reading.count);
  }
  reading.sumSeconds = static_cast<double>(sumNs_.load(std::memory_order_relaxed)) / 1e9;
  return reading;
}

}  // namespace metrics
