#pragma once
// The access log: one line per reply that went out (method as the metrics name
// it, route pattern, status, milliseconds, reply bytes, request identifier;
// never a header, a path or a body). A loop's lines are gathered while it runs
// the handlers that are ready and written together after them, so that a busy
// loop pays one write for many replies and an idle one writes at once.
#include <chrono>
#include <cstddef>

#include "backend/http/asio.h"

namespace http {

struct RequestLabel;

// Called on the loop that sent the reply.
void LogAccess(const LoopExecutor& loop, const RequestLabel& label, unsigned status,
               std::chrono::nanoseconds took, size_t bytes);

}  // namespace http
