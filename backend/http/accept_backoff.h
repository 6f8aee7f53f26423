#pragma once
// What the accept loop does when it can't take another connection. Without
// descriptors (EMFILE, ENFILE) accept fails at once for as long as they stay
// used while the connection waits in the listen backlog, so the loop waits a
// short interval before it tries again, and says so once per log interval
// rather than once per try. At the connection cap it stops accepting until a
// connection closes.
#include <chrono>
#include <cstddef>
#include <cstdint>

namespace http {

// How long the accept loop waits after accept failed for want of descriptors:
// short, so that the loop serves again soon after some are freed.
constexpr std::chrono::milliseconds kAcceptRetryDelay{50};
// At most one log line per interval about connections not accepted.
constexpr std::chrono::seconds kAcceptLogInterval{10};

// True for an accept error (an errno value) that freed descriptors or memory
// would cure.
bool OutOfDescriptors(int error);

// Counts repeated events and says when a log line about them is due: at the
// first, then at most once per interval.
class IntervalLog {
 public:
  using Clock = std::chrono::steady_clock;
  explicit IntervalLog(Clock::duration interval) : interval_(interval) {}

  // Counts one event at now; the number of events the line due now reports
  // (this one included), or 0 when no line is due.
  std::uint64_t Count(Clock::time_point now);

 private:
  Clock::duration interval_;
  Clock::time_point lastLine_{};
  bool logged_ = false;
  std::uint64_t unreported_ = 0;
};

// The default cap on open connections: the process's descriptor limit less
// what the rest of the program needs (the database pools, the store's
// connections, listeners, logs and files).
size_t DefaultMaxConnections();

}  // namespace http
