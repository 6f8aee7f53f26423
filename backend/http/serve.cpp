#include <cstdlib>
#include <string>

#include "backend/http/server.h"
#include "backend/logger/logger.h"

namespace http {
namespace {

long envLong(const char* name, long fallback) {
  const char* value = std::getenv(name);
  if (!value || !*value) return fallback;
  char* end = nullptr;
  long parsed = std::strtol(value, &end, 10);
  return (*end == '\0' && parsed > 0) ? parsed : fallback;
}

}  // namespace

ServerOptions ServerOptionsFromEnv(unsigned short defaultPort) {
  ServerOptions options;
  const char* address = std::getenv("LISTEN_ADDR");
  if (address && *address) options.address = address;
  long port = envLong("PORT", defaultPort);
  options.port = port <= 65535 ? static_cast<unsigned short>(port) : defaultPort;
  options.workers = static_cast<int>(envLong("HTTP_WORKERS", options.workers));
  options.queueLimit = static_cast<size_t>(envLong("HTTP_QUEUE_LIMIT", options.queueLimit));
  options.requestTimeout =
      std::chrono::milliseconds(envLong("REQUEST_TIMEOUT_MS", options.requestTimeout.count()));
  options.queueTimeout =
      std::chrono::milliseconds(envLong("QUEUE_TIMEOUT_MS", options.queueTimeout.count()));
  return options;
}

int ServeUntilSignalled(const Router& router, const ServerOptions& options, const char* program) {
  Server server(router, options);
  try {
    server.Start();
  } catch (const std::exception& e) {
    logger::Printf("Failed to listen on %s:%u: %s", options.address.c_str(), options.port,
                   e.what());
    return 1;
  }
  logger::Printf("%s listening on http://%s:%u", program, options.address.c_str(), server.Port());
  WaitForTerminationSignal();
  logger::Printf("%s shutting down", program);
  server.Shutdown();
  return 0;
}

}  // namespace http
