#pragma once
// The program's metrics, written in the Prometheus text format (version
// 0.0.4). Components keep their instruments (instruments.h) and register them
// here once, at start-up; a scrape reads them. The registry's lock is taken by
// registration and by a scrape, never by counting.
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "backend/metrics/instruments.h"

namespace metrics {

using Labels = std::vector<std::pair<std::string, std::string>>;

enum class Type { Counter, Gauge, Histogram };

// The lines of one family, as a scrape writes them.
class Samples {
 public:
  Samples(std::string& out, const std::string& name) : out_(out), name_(name) {}
  void Value(const Labels& labels, double value);
  void Value(const Labels& labels, uint64_t value);
  void Value(const Labels& labels, int64_t value);
  // The _bucket, _sum and _count lines of a histogram.
  void Observations(const Labels& labels, const Histogram& histogram);

 private:
  void line(const char* suffix, const Labels& labels, const std::string& value,
            const std::pair<std::string, std::string>* extra = nullptr);
  std::string& out_;
  const std::string& name_;
};

// The text format's media type.
inline constexpr const char* kContentType = "text/plain; version=0.0.4; charset=utf-8";

class Registry {
 public:
  // owner keeps the instrument alive for as long as the registry reads it.
  // Each Add throws std::logic_error when the name was registered before with
  // another type or help; the same name with other labels adds a series.
  void Add(const std::string& name, const std::string& help, Labels labels, const Counter& counter,
           std::shared_ptr<const void> owner);
  void Add(const std::string& name, const std::string& help, Labels labels, const Gauge& gauge,
           std::shared_ptr<const void> owner);
  void Add(const std::string& name, const std::string& help, Labels labels,
           const Histogram& histogram, std::shared_ptr<const void> owner);
  // A value read at each scrape.
  void AddRead(const std::string& name, const std::string& help, Type type, Labels labels,
               std::function<double()> read);
  // A family whose series are listed at each scrape (series made as they
  // are first counted).
  void AddFamily(const std::string& name, const std::string& help, Type type,
                 std::function<void(Samples&)> write);

  // Every family in the order of registration.
  std::string Text() const;

 private:
  struct Family {
    std::string name;
    std::string help;
    Type type;
    std::vector<std::function<void(Samples&)>> series;
  };
  Family& family(const std::string& name, const std::string& help, Type type);

  mutable std::mutex mu_;
  std::vector<Family> families_;
};

}  // namespace metrics
