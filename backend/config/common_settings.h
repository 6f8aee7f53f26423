#pragma once
// The settings both programs read alike: where they listen, their operational
// routes, their database and their token key.
#include <chrono>
#include <optional>
#include <string>
#include <vector>

#include "backend/config/reader.h"
#include "backend/db/pool.h"
#include "backend/http/server.h"
#include "backend/ops/health.h"

namespace config {

// A listener's host and port.
struct Address {
  std::string host;
  unsigned short port = 0;
};

struct ServingSettings {
  // LISTEN_ADDR, PORT, HTTP_WORKERS, HTTP_QUEUE_LIMIT, REQUEST_TIMEOUT_MS, QUEUE_TIMEOUT_MS,
  // MAX_CONNECTIONS, ACCESS_LOG (on unless "off") and CORS_ALLOWED_ORIGINS; every other limit
  // keeps its named default.
  http::ServerOptions server;
  // METRICS_ADDR: the operational routes' own listener; none: on the program's port.
  std::optional<Address> operations;
  // READY_CACHE_MS: how long one round of readiness checks answers.
  std::chrono::milliseconds readyCache = ops::kDefaultReadyCache;
};

struct DatabaseSettings {
  // POSTGRES_USER, POSTGRES_PASSWORD, POSTGRES_HOST, POSTGRES_PORT and POSTGRES_DB.
  db::Endpoint primary;
  // DB_POOL_SIZE, DB_ACQUIRE_TIMEOUT_MS, DB_STATEMENT_TIMEOUT_MS and DB_STATEMENT_CACHE (on;
  // "off" for a transaction-mode pooler); no connection string, that is the endpoint's.
  db::PoolOptions pool;
  // SCRATCH_RUN or --scratch: a start-up without a database is not fatal.
  bool scratchRun = false;
};

// What a program's command line may say.
struct CommandLine {
  // --scratch: the scratch database's defaults for the POSTGRES_* settings left unset.
  bool scratch = false;
};
CommandLine ReadCommandLine(int argc, char** argv);

// defaultPort: the program's own port when PORT is unset.
ServingSettings ReadServing(Reader& reader, unsigned short defaultPort);
DatabaseSettings ReadDatabase(Reader& reader, const CommandLine& commandLine);
// JWT_SECRET, which every program needs.
std::string ReadTokenSecret(Reader& reader);

// Logs every fault of reader, one line each. Returns whether there was one.
bool ReportFaults(const Reader& reader);

}  // namespace config
