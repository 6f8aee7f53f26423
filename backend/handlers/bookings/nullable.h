#pragma once
// Reads of nullable columns: libpqxx 6.4 here is built without its std::optional support.
#include <optional>
#include <pqxx/pqxx>

namespace bookings {

// The field's value, or nullopt when it is NULL; throws when it can't be converted to T.
template <typename T>
std::optional<T> Nullable(const pqxx::field& field) {
  if (field.is_null()) return std::nullopt;
  return field.as<T>();
}

}  // namespace bookings
