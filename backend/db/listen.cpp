#include "backend/db/listen.h"

#include "backend/db/conninfo.h"

namespace db {
namespace {

// A server that does not answer is tried again later rather than waited for.
constexpr const char* kListenConnectSeconds = "5";

}  // namespace

std::string ListenConnectionString(const Endpoint& endpoint) {
  return Conninfo({{"user", endpoint.user},
                   {"password", endpoint.password},
                   {"host", endpoint.host},
                   {"port", endpoint.port},
                   {"dbname", endpoint.name},
                   {"connect_timeout", kListenConnectSeconds}});
}

}  // namespace db
