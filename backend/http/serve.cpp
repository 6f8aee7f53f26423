#include "backend/config/env.h"
#include "backend/http/server.h"
#include "backend/logger/logger.h"

namespace http {

ServerOptions ServerOptionsFromEnv(unsigned short defaultPort) {
  ServerOptions options;
  options.address = config::GetenvOr("LISTEN_ADDR", options.address);
  long port = config::GetenvInt("PORT", defaultPort);
  options.port = port <= 65535 ? static_cast<unsigned short>(port) : defaultPort;
  options.workers = static_cast<int>(config::GetenvInt("HTTP_WORKERS", options.workers));
  options.queueLimit =
      static_cast<size_t>(config::GetenvInt("HTTP_QUEUE_LIMIT", options.queueLimit));
  options.requestTimeout = std::chrono::milliseconds(
      config::GetenvInt("REQUEST_TIMEOUT_MS", options.requestTimeout.count()));
  options.queueTimeout = std::chrono::milliseconds(
      config::GetenvInt("QUEUE_TIMEOUT_MS", options.queueTimeout.count()));
  options.accessLog = config::Getenv("ACCESS_LOG") != "off";
  for (std::string origin : config::GetenvList("CORS_ALLOWED_ORIGINS")) {
    // An origin has no path; "https://studio.example/" means the same one.
    if (origin.size() > 1 && origin.back() == '/') origin.pop_back();
    options.cors.allowedOrigins.push_back(std::move(origin));
  }
  return options;
}

int ServeUntilSignalled(const Router& router, const ServerOptions& options, const char* program,
                        std::shared_ptr<std::atomic<bool>> draining) {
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
  if (draining) draining->store(true);
  server.Shutdown();
  return 0;
}

}  // namespace http
