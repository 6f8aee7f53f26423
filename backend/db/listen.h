#pragma once
// Where a program listens for PostgreSQL notifications (LISTEN). A listening session must stay
// one server session for as long as it listens, which a transaction-mode pooler (PgBouncer's
// pool_mode = transaction) does not give: behind one, the listener reaches the server itself.
#include <string>

namespace db {

// The libpq connection string of the listening session: DB_LISTEN_HOST and DB_LISTEN_PORT
// (default 5432), or POSTGRES_HOST and POSTGRES_PORT when DB_LISTEN_HOST is unset, with
// POSTGRES_USER, POSTGRES_PASSWORD and POSTGRES_DB, and a bounded wait for the connection.
std::string ListenConnectionString();

}  // namespace db
