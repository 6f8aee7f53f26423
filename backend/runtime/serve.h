#pragma once
// Serving routers until the program is told to stop.
#include <atomic>
#include <memory>
#include <string>
#include <vector>

#include "backend/http/router.h"
#include "backend/http/server.h"

namespace runtime {

// A router served at an address, and its name in the log.
struct Listener {
  const http::Router* router;
  http::ServerOptions options;
  std::string name;
};

// Starts a server per listener, logs where each listens, serves until SIGTERM
// or SIGINT, then sets draining (when given) and shuts them down gracefully in
// order, so a later listener (health, metrics) answers while the first
// drains. Returns the process exit status.
int ServeUntilSignalled(const std::vector<Listener>& listeners,
                        std::shared_ptr<std::atomic<bool>> draining = nullptr);

}  // namespace runtime
