#include "backend/http/access_log.h"

#include <charconv>

#include "backend/http/dispatch.h"
#include "backend/logger/logger.h"

namespace http {
namespace {

template <typename... Format>
void appendNumber(std::string& out, auto value, Format... format) {
  char digits[32];
  auto end = std::to_chars(digits, digits + sizeof digits, value, format...).ptr;
  out.append(digits, end);
}

// The loop's lines since its last flush; the thread's end writes what is left.
thread_local logger::Batch loopLines;

}  // namespace

std::string AccessLine(const RequestLabel& label, unsigned status, std::chrono::nanoseconds took,
                       size_t bytes) {
  std::string line;
  line.reserve(128 + label.routePattern.size() + label.requestId.size());
  line += "access method=";
  line += MethodLabel(label.method);
  line += " route=";
  line += label.routePattern;
  line += " status=";
  appendNumber(line, status);
  line += " duration_ms=";
  appendNumber(line, std::chrono::duration<double, std::milli>(took).count(),
               std::chars_format::fixed, 1);
  line += " bytes=";
  appendNumber(line, bytes);
  line += " request_id=";
  line += label.requestId.empty() ? "-" : label.requestId;
  return line;
}

void LogAccess(const boost::asio::any_io_executor& loop, const RequestLabel& label, unsigned status,
               std::chrono::nanoseconds took, size_t bytes) {
  // Posted behind the handlers already queued: the replies of this turn of
  // the loop add their lines first.
  if (loopLines.Empty()) boost::asio::post(loop, [] { loopLines.Flush(); });
  loopLines.Add(AccessLine(label, status, took, bytes));
}

}  // namespace http
