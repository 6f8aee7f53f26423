#pragma once
// The JSON record of one service of the catalogue, and how it is read from a
// row of services.
#include <cstdint>
#include <optional>
#include <pqxx/pqxx>
#include <string>

#include "backend/http/json.h"

namespace bookings {

// One service as customers see it; a null column is written as null.
struct ServiceRecord {
  std::string id;
  std::optional<std::string> name;
  std::optional<std::string> description;
  std::optional<double> price;  // pounds sterling
  std::optional<int64_t> durationMinutes;
  std::optional<bool> isActive;  // written only where read: the studio's replies
  void WriteJson(http::JsonWriter& json) const;
};

// The columns ReadServiceRecord reads, in its order, for a statement on services.
inline constexpr const char* kServiceRecordColumns =
    "id, name, description, price, duration_minutes";

// A row of kServiceRecordColumns; throws when a column can't be read.
ServiceRecord ReadServiceRecord(const pqxx::row& row);

// The studio's replies: kServiceRecordColumns, then is_active.
inline constexpr const char* kStudioServiceColumns =
    "id, name, description, price, duration_minutes, is_active";

// A row of kStudioServiceColumns; throws when a column can't be read.
ServiceRecord ReadStudioServiceRecord(const pqxx::row& row);

}  // namespace bookings
