#include "backend/handlers/portfolio/bound_statement.h"

#include "backend/db/pool.h"

namespace portfolio {

pqxx::result BoundStatement::Run(db::ConnectionPool& pool, const context::Context& ctx) const {
  for (const std::string& value : values) db::RefuseNul(value);
  return pool.Query(ctx, sql, pqxx::prepare::make_dynamic_params(values));
}

}  // namespace portfolio
