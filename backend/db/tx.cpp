#include "backend/db/tx.h"

namespace db {

void Tx::throwUnexpectedRows(std::size_t got) {
  // libpqxx's own words for the same fault of exec_params1.
  throw pqxx::unexpected_rows("Expected 1 row(s) of data from parameterised query, got " +
                              std::to_string(got) + ".");
}

}  // namespace db
