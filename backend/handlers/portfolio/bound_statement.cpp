#include "backend/handlers/portfolio/bound_statement.h"

#include "backend/db/pool.h"

namespace portfolio {

pqxx::result BoundStatement::Run() const {
  for (const std::string& value : values) db::RefuseNul(value);
  return db::DB->Query(sql, pqxx::prepare::make_dynamic_params(values));
}

}  // namespace portfolio
