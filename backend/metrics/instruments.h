#pragma once
// The instruments that code counts with. Each is a few atomics: counting never
// takes a lock and never allocates, so it may sit on any request's path. A
// scrape reads them as they are; a histogram's count is the sum of its buckets
// as read, so its own lines always agree.
#include <atomic>
#include <chrono>
#include <cstdint>
#include <exception>
#include <memory>
#include <span>
#include <vector>

namespace metrics {

class Counter {
 public:
  void Add(uint64_t n = 1) { value_.fetch_add(n, std::memory_order_relaxed); }
  uint64_t Value() const { return value_.load(std::memory_order_relaxed); }

 private:
  std::atomic<uint64_t> value_{0};
};

class Gauge {
 public:
  void Add(int64_t n) { value_.fetch_add(n, std::memory_order_relaxed); }
  int64_t Value() const { return value_.load(std::memory_order_relaxed); }

 private:
  std::atomic<int64_t> value_{0};
};

// A histogram of durations, reported in seconds. The sum is kept in whole
// nanoseconds, so adding to it is one atomic addition, not a compare-and-swap
// loop on a double.
class Histogram {
 public:
  // Upper bounds in seconds, ascending; an +Inf bucket follows them.
  explicit Histogram(std::span<const double> bounds);
  Histogram(const Histogram&) = delete;
  Histogram& operator=(const Histogram&) = delete;

  void Observe(std::chrono::nanoseconds duration);

  struct Reading {
    std::vector<uint64_t> cumulative;  // per bound, then +Inf
    uint64_t count = 0;
    double sumSeconds = 0;
  };
  Reading Read() const;
  const std::vector<double>& Bounds() const { return bounds_; }

 private:
  std::vector<double> bounds_;
  std::vector<int64_t> boundsNs_;
  std::unique_ptr<std::atomic<uint64_t>[]> counts_;
  std::atomic<int64_t> sumNs_{0};
};

// Observes the time from its making to its end into a histogram and, when
// it ends by an exception, counts an error.
class Timer {
 public:
  explicit Timer(Histogram& histogram, Counter* errors = nullptr)
      : histogram_(histogram), errors_(errors), exceptions_(std::uncaught_exceptions()) {}
  ~Timer() {
    histogram_.Observe(std::chrono::steady_clock::now() - start_);
    if (errors_ && std::uncaught_exceptions() > exceptions_) errors_->Add();
  }
  Timer(const Timer&) = delete;
  Timer& operator=(const Timer&) = delete;

 private:
  Histogram& histogram_;
  Counter* errors_;
  int exceptions_;
  std::chrono::steady_clock::time_point start_ = std::chrono::steady_clock::now();
};

}  // namespace metrics
