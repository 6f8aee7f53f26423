#pragma once
// Typed reads of result fields that libpqxx does not decode by itself.
#include <cstdint>
#include <optional>
#include <pqxx/pqxx>
#include <string>
#include <vector>

#include "backend/timeutil/time.h"

namespace db {

// A timestamp(tz) column as an instant in the process's local zone; throws on NULL or bad text.
timeutil::Time ReadTime(const pqxx::field& field);

// A text[] column; nullopt for NULL. Throws for a NULL element, which no list of
// texts can hold (the row can't be read as one), and for malformed text.
std::optional<std::vector<std::string>> ReadTextArray(const pqxx::field& field);

// A PostgreSQL array literal for binding to a text[] parameter ("{"a","b"}").
std::string TextArrayLiteral(const std::vector<std::string>& items);

// A PostgreSQL array literal for binding to a bigint[] parameter ("{1,2}").
std::string IntArrayLiteral(const std::vector<int64_t>& items);

}  // namespace db
