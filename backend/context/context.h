#pragma once
// What travels with one request into every call made on its behalf: when it
// must be done by, a cancellation that fires when its client goes away or that
// time passes, an identifier for the log, and the values the steps in front of
// the handler leave for it (the caller's identity).
#include <any>
#include <chrono>
#include <map>
#include <optional>
#include <stdexcept>
#include <stop_token>
#include <string>
#include <typeindex>
#include <utility>

namespace context {

using Clock = std::chrono::steady_clock;

// Thrown by work that stops because its request ended; what() is "context
// canceled" or "context deadline exceeded".
struct Ended : std::runtime_error {
  using std::runtime_error::runtime_error;
};

struct Context {
  // A background context (start-up work, tests): no deadline, never cancelled.
  Context() = default;
  Context(Clock::time_point deadline, std::stop_token stop, std::string requestId)
      : deadline(deadline), stop(std::move(stop)), requestId(std::move(requestId)) {}

  std::optional<Clock::time_point> deadline;
  std::stop_token stop;
  std::string requestId;

  // True once the request was cancelled or its deadline passed.
  bool Done() const { return stop.stop_requested() || (deadline && Clock::now() >= *deadline); }

  // Throws Ended when Done.
  void Check() const {
    if (deadline && Clock::now() >= *deadline) throw Ended("context deadline exceeded");
    if (stop.stop_requested()) throw Ended("context canceled");
  }

  // The time left before the deadline, at most cap; zero once it has passed.
  std::chrono::milliseconds Remaining(std::chrono::milliseconds cap) const {
    if (!deadline) return cap;
    auto left = std::chrono::ceil<std::chrono::milliseconds>(*deadline - Clock::now());
    if (left.count() < 0) return std::chrono::milliseconds(0);
    return left < cap ? left : cap;
  }

  // Values keyed by the key's type and text: a value stored under a key of one
  // type is not found under a key of another type with the same text.
  template <typename Key>
  void Set(const Key& key, std::any value) {
    values_[{std::type_index(typeid(Key)), std::string(key.text())}] = std::move(value);
  }
  template <typename Key>
  const std::any* Get(const Key& key) const {
    auto it = values_.find({std::type_index(typeid(Key)), std::string(key.text())});
    return it == values_.end() ? nullptr : &it->second;
  }
  // Plain text keys, for code that does not own a key type.
  void Set(const std::string& key, std::any value) { Set(PlainKey{key}, std::move(value)); }
  const std::any* Get(const std::string& key) const { return Get(PlainKey{key}); }

 private:
  struct PlainKey {
    std::string value;
    const std::string& text() const { return value; }
  };
  std::map<std::pair<std::type_index, std::string>, std::any> values_;
};

}  // namespace context
