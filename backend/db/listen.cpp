#include "backend/db/listen.h"

#include "backend/config/env.h"
#include "backend/db/conninfo.h"

namespace db {
namespace {

// A server that does not answer is tried again later rather than waited for.
constexpr const char* kListenConnectSeconds = "5";

}  // namespace

std::string ListenConnectionString() {
  std::string host = config::Getenv("DB_LISTEN_HOST");
  std::string port = config::GetenvOr("DB_LISTEN_PORT", "5432");
  if (host.empty()) {
    host = config::Getenv("POSTGRES_HOST");
    port = config::GetenvOr("POSTGRES_PORT", "5432");
  }
  return Conninfo({{"user", config::Getenv("POSTGRES_USER")},
                   {"password", config::Getenv("POSTGRES_PASSWORD")},
                   {"host", host},
                   {"port", port},
                   {"dbname", config::Getenv("POSTGRES_DB")},
                   {"connect_timeout", kListenConnectSeconds}});
}

}  // namespace db
