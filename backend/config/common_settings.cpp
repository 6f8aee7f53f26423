/*
 * Turns named settings into the option structs for serving, the database and the token key. Most
 * fields start with the default their struct holds and pass it to the reader as the fallback, so
 * an unset variable leaves them unchanged. A malformed number does not stop the reading: the
 * reader records a fault and hands back the fallback. A program therefore reads all its settings
 * first and calls ReportFaults afterwards, whose true result means that some value was refused or
 * missing.
 */
#include "backend/config/common_settings.h"

#include <climits>
#include <cstring>
#include <limits>

#include "backend/logger/logger.h"

namespace config {
namespace {

constexpr long kHighestPort = 65535;
constexpr long kDefaultPoolSize = 10;

// METRICS_ADDR as host:port ("127.0.0.1:9090", "[::1]:9090").
std::optional<Address> readOperations(Reader& reader) {
  const char* name = "METRICS_ADDR";
  std::string value = reader.Text(name);
  if (value.empty()) return std::nullopt;
  // The last colon separates the port, since an IPv6 host has colons of its own: "[::1]:9090"
  // splits into "[::1]" and "9090", and the brackets are dropped below. Without a colon both parts
  // stay empty and the value is a fault.
  size_t colon = value.rfind(':');
  std::string host = colon == std::string::npos ? "" : value.substr(0, colon);
  if (host.size() >= 2 && host.front() == '[' && host.back() == ']') {
    host = host.substr(1, host.size() - 2);
  }
  std::string port = colon == std::string::npos ? "" : value.substr(colon + 1);
  // The order matters: std::stol runs only on one to five digits, so it can neither throw nor
  // overflow. "65536" gets that far and fails on the highest port.
  if (host.empty() || port.empty() || port.size() > 5 ||
      port.find_first_not_of("0123456789") != std::string::npos || std::stol(port) > kHighestPort) {
    reader.Fault(name, "must be host:port, not \"" + value + "\"");
    return std::nullopt;
  }
  return Address{host, static_cast<unsigned short>(std::stol(port))};
}

}  // namespace

CommandLine ReadCommandLine(int argc, char** argv) {
  CommandLine commandLine;
  // Only the first argument is looked at, so --scratch after another argument has no effect.
  commandLine.scratch = argc > 1 && std::strcmp(argv[1], "--scratch") == 0;
  return commandLine;
}

ServingSettings ReadServing(Reader& reader, unsigned short defaultPort) {
  ServingSettings settings;
  http::ServerOptions& server = settings.server;
  server.address = reader.Text("LISTEN_ADDR", server.address);
  // The range keeps the narrowing cast lossless, and the fallback is an unsigned short already.
  // INT_MAX does the same for the worker count.
  server.port = static_cast<unsigned short>(reader.Whole("PORT", defaultPort, 1, kHighestPort));
  server.workers = static_cast<int>(reader.Whole("HTTP_WORKERS", server.workers, 1, INT_MAX));
  server.queueLimit =
      static_cast<size_t>(reader.Whole("HTTP_QUEUE_LIMIT", static_cast<long>(server.queueLimit), 1,
                                       std::numeric_limits<long>::max()));
  server.requestTimeout = reader.Millis("REQUEST_TIMEOUT_MS", server.requestTimeout);
  server.queueTimeout = reader.Millis("QUEUE_TIMEOUT_MS", server.queueTimeout);
  server.maxConnections =
      static_cast<size_t>(reader.Whole("MAX_CONNECTIONS", static_cast<long>(server.maxConnections),
                                       1, std::numeric_limits<long>::max()));
  // Only the exact text "off" turns the log off; "OFF", "0" or an unset variable leave it on.
  server.accessLog = reader.Text("ACCESS_LOG") != "off";
  for (std::string origin : reader.List("CORS_ALLOWED_ORIGINS")) {
    // An origin has no path; "https://studio.example/" means the same one.
    if (origin.size() > 1 && origin.back() == '/') origin.pop_back();
    server.cors.allowedOrigins.push_back(std::move(origin));
  }
  settings.operations = readOperations(reader);
  settings.readyCache = reader.Millis("READY_CACHE_MS", settings.readyCache);
  return settings;
}

DatabaseSettings ReadDatabase(Reader& reader, const CommandLine& commandLine) {
  DatabaseSettings settings;
  db::Endpoint& primary = settings.primary;
  // A scratch run's database, for what is not set.
  const char* scratchUser = commandLine.scratch ? "myuser" : "";
  // These are fallbacks only: a POSTGRES_* value that is set wins even with --scratch. Without the
  // flag they are empty, and a missing user, host or name records no fault here.
  const char* scratchHost = commandLine.scratch ? "localhost" : "";
  const char* scratchName = commandLine.scratch ? "velmoria_test" : "";
  primary.user = reader.Text("POSTGRES_USER", scratchUser);
  primary.password = reader.Text("POSTGRES_PASSWORD");
  primary.host = reader.Text("POSTGRES_HOST", scratchHost);
  primary.port = reader.Text("POSTGRES_PORT", primary.port);
  primary.name = reader.Text("POSTGRES_DB", scratchName);
  db::PoolOptions& pool = settings.pool;
  pool.size = static_cast<int>(reader.Whole("DB_POOL_SIZE", kDefaultPoolSize, 1, INT_MAX));
  pool.acquireTimeout = reader.Millis("DB_ACQUIRE_TIMEOUT_MS", pool.acquireTimeout);
  pool.statementTimeout = reader.Millis("DB_STATEMENT_TIMEOUT_MS", pool.statementTimeout);
  pool.statementCache = reader.Text("DB_STATEMENT_CACHE") != "off";
  // Any non-empty SCRATCH_RUN counts, "0" and "off" included. Unlike --scratch, it does not bring
  // in the fallback user, host and name above.
  settings.scratchRun = commandLine.scratch || !reader.Text("SCRATCH_RUN").empty();
  return settings;
}

std::string ReadTokenSecret(Reader& reader) { return reader.Required("JWT_SECRET"); }

bool ReportFaults(const Reader& reader) {
  for (const std::string& fault : reader.Faults())
    logger::Printf("Failed to start: %s", fault.c_str());
  return !reader.Faults().empty();
}

}  // namespace config
