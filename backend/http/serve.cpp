/*
 * Builds server options from the environment, and runs a group of servers from start to orderly
 * stop. ServeUntilSignalled starts the listeners in order, blocks until a termination signal, then
 * raises the draining flag and shuts the servers down. It returns 0 after such a stop and 1 when a
 * server fails to start. The list of listeners must not be empty, since the shutdown message takes
 * its name from the first one.
 */
#include "backend/config/env.h"
#include "backend/http/server.h"
#include "backend/logger/logger.h"

namespace http {

ServerOptions ServerOptionsFromEnv(unsigned short defaultPort) {
  ServerOptions options;
  options.address = config::GetenvOr("LISTEN_ADDR", options.address);
  long port = config::GetenvInt("PORT", defaultPort);
  // The range is checked before narrowing, which would turn 70000 into 4464; such a value falls
  // back to defaultPort.
  options.port = port <= 65535 ? static_cast<unsigned short>(port) : defaultPort;
  options.workers = static_cast<int>(config::GetenvInt("HTTP_WORKERS", options.workers));
  options.queueLimit =
      static_cast<size_t>(config::GetenvInt("HTTP_QUEUE_LIMIT", options.queueLimit));
  options.requestTimeout = std::chrono::milliseconds(
      config::GetenvInt("REQUEST_TIMEOUT_MS", options.requestTimeout.count()));
  options.queueTimeout = std::chrono::milliseconds(
      config::GetenvInt("QUEUE_TIMEOUT_MS", options.queueTimeout.count()));
  options.maxConnections = static_cast<size_t>(
      config::GetenvInt("MAX_CONNECTIONS", static_cast<long>(options.maxConnections)));
  // Only the exact value "off" turns the access log off here, although the option's own default is
  // false.
  options.accessLog = config::Getenv("ACCESS_LOG") != "off";
  for (std::string origin : config::GetenvList("CORS_ALLOWED_ORIGINS")) {
    // An origin has no path; "https://studio.example/" means the same one.
    if (origin.size() > 1 && origin.back() == '/') origin.pop_back();
    options.cors.allowedOrigins.push_back(std::move(origin));
  }
  return options;
}

int ServeUntilSignalled(const std::vector<Listener>& listeners,
                        std::shared_ptr<std::atomic<bool>> draining) {
  std::vector<std::unique_ptr<Server>> servers;
  for (const Listener& listener : listeners) {
    const ServerOptions& options = listener.options;
    servers.push_back(std::make_unique<Server>(*listener.router, options));
    try {
      servers.back()->Start();
    } catch (const std::exception& e) {
      logger::Printf("Failed to listen on %s:%u: %s", options.address.c_str(), options.port,
                     e.what());
      // Returning destroys the servers vector, and ~Server shuts down those already started.
      return 1;
    }
    // Logs the port really bound, which differs from options.port when that is 0.
    logger::Printf("%s listening on http://%s:%u", listener.name.c_str(), options.address.c_str(),
                   servers.back()->Port());
  }
  WaitForTerminationSignal();
  logger::Printf("%s shutting down", listeners.front().name.c_str());
  // Set before the first Shutdown, which may block while requests finish, so that readers of the
  // flag see it during the wait.
  if (draining) draining->store(true);
  // One after another, so the grace periods can add up: two servers at 30 seconds each may take a
  // minute.
  for (auto& server : servers) server->Shutdown();
  return 0;
}

}  // namespace http
