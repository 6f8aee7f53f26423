#pragma once
// A statement text together with the values bound to its placeholders, in order.
#include <pqxx/pqxx>
#include <string>
#include <vector>

namespace portfolio {

struct BoundStatement {
  std::string sql;
  std::vector<std::string> values;  // $1, $2, ... as text

  // Runs the statement on db::DB. Throws like db::ConnectionPool::Query, and also for a value
  // holding a NUL byte: libpq would cut such a text short and bind a different value.
  pqxx::result Run() const;
};

}  // namespace portfolio
