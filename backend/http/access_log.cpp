#include "backend/http/access_log.h"

#include "backend/http/decimal.h"
#include "backend/http/dispatch.h"
#include "backend/logger/logger.h"

namespace http {
namespace {

// The loop's lines since its last flush; the thread's end writes what is left.
thread_local logger::Batch loopLines;

std::string accessLine(const RequestLabel& label, unsigned status, std::chrono::nanoseconds took,
                       size_t bytes) {
  std::string line;
  line.reserve(128 + label.routePattern.size() + label.requestId.size());
  line += "access method=";
  line += MethodLabel(label.method);
  line += " route=";
  line += label.routePattern;
  line += " status=";
  AppendDecimal(line, status);
  line += " duration_ms=";
  AppendDecimal(line, std::chrono::duration<double, std::milli>(took).count(),
                std::chars_format::fixed, 1);
  line += " bytes=";
  AppendDecimal(line, bytes);
  line += " request_id=";
  line += label.requestId.empty() ? "-" : label.requestId;
  return line;
}

}  // namespace

void LogAccess(const LoopExecutor& loop, const RequestLabel& label, unsigned status,
               std::chrono::nanoseconds took, size_t bytes) {
  // Posted behind the handlers already queued: the replies of this turn of
  // the loop add their lines first.
  if (loopLines.Empty()) boost::asio::post(loop, [] { loopLines.Flush(); });
  loopLines.Add(accessLine(label, status, took, bytes));
}

}  // namespace http
