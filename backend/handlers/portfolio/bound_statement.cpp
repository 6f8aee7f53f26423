#include "backend/handlers/portfolio/bound_statement.h"

#include <stdexcept>

#include "backend/db/pool.h"

namespace portfolio {

pqxx::result BoundStatement::Run() const {
  for (const std::string& value : values) {
    // PostgreSQL refuses NUL in text; say so instead of letting libpq bind a shorter text.
    if (value.find('\0') != std::string::npos) {
      throw std::invalid_argument("invalid byte sequence for encoding \"UTF8\": 0x00");
    }
  }
  return db::DB->Query(sql, pqxx::prepare::make_dynamic_params(values));
}

}  // namespace portfolio
