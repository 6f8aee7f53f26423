#pragma once
// Where a program listens for PostgreSQL notifications (LISTEN). A listening session must stay
// one server session for as long as it listens, which a transaction-mode pooler (PgBouncer's
// pool_mode = transaction) does not give: behind one, the listener reaches the server itself.
#include <string>

#include "backend/db/pool.h"

namespace db {

// The libpq connection string of the listening session at endpoint, with a bounded wait for
// the connection.
std::string ListenConnectionString(const Endpoint& endpoint);

}  // namespace db
