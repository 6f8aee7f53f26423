#pragma once
// The process logger: one line per call on standard error, prefixed with the
// local date and time ("YYYY/MM/DD HH:MM:SS "), written with a single write so
// that lines of concurrent requests never interleave. Messages carry texts from
// outside (keys, paths, tags), so a line never holds a control character: line
// breaks become one space, and every other C0 or C1 control character and DEL
// is written as an escape ("\x1b", "\u009b"), so nothing in a line can forge
// another or steer the terminal that shows it.
#include <string>
#include <string_view>

namespace logger {

// printf-style; the caller passes error texts with %s.
void Printf(const char* format, ...) __attribute__((format(printf, 1, 2)));

// Writes the line, then ends the process with exit status 1.
[[noreturn]] void Fatalf(const char* format, ...) __attribute__((format(printf, 1, 2)));

// Formats like printf into a string (used by the two above and by callers that
// build messages).
std::string Sprintf(const char* format, ...) __attribute__((format(printf, 1, 2)));

// Lines written on this thread while a RequestScope lives end with
// " request_id=<id>", so that every line a request causes can be found beside
// its access line and its reply's X-Request-Id. Scopes nest; the innermost counts.
class RequestScope {
 public:
  explicit RequestScope(std::string requestId);
  ~RequestScope();
  RequestScope(const RequestScope&) = delete;
  RequestScope& operator=(const RequestScope&) = delete;

 private:
  std::string outer_;
};

// Lines gathered on one thread and written with one call of the sink: an event
// loop gathers the access lines of the replies it sent in one turn, so that a
// busy loop pays one write for many lines. Each line is formatted as Printf
// formats it, with the time it was added. Not shared between threads; what is
// left is written when it is destroyed.
class Batch {
 public:
  Batch() = default;
  ~Batch() { Flush(); }
  Batch(const Batch&) = delete;
  Batch& operator=(const Batch&) = delete;

  void Add(std::string_view message);
  void Flush();
  bool Empty() const { return lines_.empty(); }

 private:
  std::string lines_;
};

// Where lines go; tests capture them. The default writes to file descriptor 2.
// A call carries one or more whole lines, each ending in a line break.
using Sink = void (*)(const std::string& lines);
void SetSink(Sink sink);

}  // namespace logger
