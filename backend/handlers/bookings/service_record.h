#pragma once
// The JSON record of one service of the catalogue (store/rows.h reads it).
#include <cstdint>
#include <optional>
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

}  // namespace bookings
