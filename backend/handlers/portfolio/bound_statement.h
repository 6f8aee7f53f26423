#pragma once
// A statement text together with the values bound to its placeholders, in order.
#include <pqxx/pqxx>
#include <string>
#include <vector>

#include "backend/db/pool.h"

namespace portfolio {

struct BoundStatement {
  std::string sql;
  std::vector<std::string> values;  // $1, $2, ... as text

  // Runs the statement on the pool. Throws like db::ConnectionPool::Query, and also for a value
  // holding a NUL byte: libpq would cut such a text short and bind a different value.
  pqxx::result Run(db::ConnectionPool& pool, const context::Context& ctx) const;
};

}  // namespace portfolio
