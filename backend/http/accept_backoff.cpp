#include "backend/http/accept_backoff.h"

#include <sys/resource.h>

#include <algorithm>
#include <cerrno>
#include <utility>

namespace http {
namespace {

// Descriptors kept back from client connections: two database pools, a store
// connection per worker, the operations listener, logs and files, with room
// to spare. A low limit keeps half of itself back instead.
constexpr rlim_t kDescriptorsKeptBack = 128;
// The cap when the process has no descriptor limit.
constexpr size_t kMostConnections = 1 << 20;

}  // namespace

bool OutOfDescriptors(int error) {
  return error == EMFILE || error == ENFILE || error == ENOBUFS || error == ENOMEM;
}

std::uint64_t IntervalLog::Count(Clock::time_point now) {
  ++unreported_;
  if (logged_ && now - lastLine_ < interval_) return 0;
  logged_ = true;
  lastLine_ = now;
  return std::exchange(unreported_, 0);
}

size_t DefaultMaxConnections() {
  rlimit limit{};
  if (getrlimit(RLIMIT_NOFILE, &limit) != 0 || limit.rlim_cur == RLIM_INFINITY) {
    return kMostConnections;
  }
  rlim_t kept = std::min(kDescriptorsKeptBack, limit.rlim_cur / 2);
  return std::clamp<size_t>(limit.rlim_cur - kept, 1, kMostConnections);
}

}  // namespace http
