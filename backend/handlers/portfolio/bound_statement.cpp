#include "backend/handlers/portfolio/bound_statement.h"

#include "backend/db/pool.h"

namespace portfolio {

pqxx::result BoundStatement::Run(db::ConnectionPool& pool, const context::Context& ctx) const {
  for (const std::string& value : values) db::RefuseNul(value);
  // Tag searches and filters match a handful of images or most of them
  // depending on the values: each run is planned for its own.
  return pool.Query(ctx, db::PerValuePlan{sql}, pqxx::prepare::make_dynamic_params(values));
}

}  // namespace portfolio
