#pragma once
// How a handler, or a step in front of it, ends a request with an error reply:
// it throws StatusError, and the server writes the log line (when there is
// one) and then the plain-text error reply, in one place.
#include <stdexcept>
#include <string>
#include <string_view>

namespace http {

class StatusError : public std::runtime_error {
 public:
  StatusError(int status, std::string_view message, std::string logLine = {})
      : std::runtime_error(std::string(message)), status(status), logLine(std::move(logLine)) {}
  int status;
  std::string logLine;  // empty: the refusal is not logged
};

// The fixed text of a failure on the server's side.
inline constexpr std::string_view kInternalServerError = "Internal server error";

// The fixed text of a request not served for want of room (503): the reply tells the caller to
// try again (Retry-After).
inline constexpr std::string_view kServiceUnavailable = "Service Unavailable";

[[noreturn]] inline void Fail(int status, std::string_view message, std::string logLine = {}) {
  throw StatusError(status, message, std::move(logLine));
}

// 500 "Internal server error", with the cause for the log.
[[noreturn]] inline void FailInternal(std::string logLine) {
  throw StatusError(500, kInternalServerError, std::move(logLine));
}

}  // namespace http

namespace http {

// Runs work and returns what it returns. When it throws anything but a
// StatusError, the request ends with status and message, and the log line
// "<failure>: <cause>".
template <typename Work>
auto OrFail(int status, std::string_view message, std::string_view failure, Work&& work)
    -> decltype(work()) {
  try {
    return work();
  } catch (const StatusError&) {
    throw;
  } catch (const std::exception& e) {
    Fail(status, message, std::string(failure) + ": " + e.what());
  }
}

// OrFail with 500 "Internal server error".
template <typename Work>
auto OrFailInternal(std::string_view failure, Work&& work) -> decltype(work()) {
  return OrFail(500, kInternalServerError, failure, std::forward<Work>(work));
}

}  // namespace http
