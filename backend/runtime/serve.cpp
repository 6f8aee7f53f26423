/*
 * Starts the servers one by one, parks the calling thread until a termination signal, then shuts
 * them down in the order they were given. A listener that can't start ends the whole run with
 * status 1, even if earlier ones are already up.
 */
#include "backend/runtime/serve.h"

#include "backend/logger/logger.h"
#include "backend/runtime/signals.h"

namespace runtime {

int ServeUntilSignalled(const std::vector<Listener>& listeners,
                        std::shared_ptr<std::atomic<bool>> draining) {
  std::vector<std::unique_ptr<http::Server>> servers;
  for (const Listener& listener : listeners) {
    const http::ServerOptions& options = listener.options;
    servers.push_back(std::make_unique<http::Server>(*listener.router, options));
    try {
      servers.back()->Start();
    } catch (const std::exception& e) {
      logger::Printf("Failed to listen on %s:%u: %s", options.address.c_str(), options.port,
                     e.what());
      return 1;
    }
    logger::Printf("%s listening on http://%s:%u", listener.name.c_str(), options.address.c_str(),
                   servers.back()->Port());
  }
  WaitForTerminationSignal();
  // Needs at least one listener, since front() of an empty vector is undefined.
  logger::Printf("%s shutting down", listeners.front().name.c_str());
  if (draining) draining->store(true);
  for (auto& server : servers) server->Shutdown();
  return 0;
}

}  // namespace runtime
