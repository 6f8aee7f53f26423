#pragma once
// A statement text together with the values bound to its placeholders, in order.
#include <pqxx/pqxx>
#include <string>
#include <vector>

#include "backend/db/pool.h"

namespace portfolio::store {

struct BoundStatement {
  std::string sql;
  std::vector<std::string> values;  // $1, $2, ... as text

  // Runs the statement on a db::ConnectionPool, or on the gallery's PublicReads. Throws like
  // their Query, and also for a value holding a NUL byte: libpq would cut such a text short and
  // bind a different value.
  template <typename Pool>
  pqxx::result Run(Pool& pool, const context::Context& ctx) const {
    for (const std::string& value : values) db::RefuseNul(value);
    // Tag searches and filters match a handful of images or most of them
    // depending on the values: each run is planned for its own.
    return pool.Query(ctx, db::PerValuePlan{sql}, pqxx::prepare::make_dynamic_params(values));
  }
};

}  // namespace portfolio::store
