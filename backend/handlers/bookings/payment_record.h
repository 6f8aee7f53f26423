#pragma once
// The JSON record of a payment the studio recorded or refunded (store/rows.h reads it).
#include <optional>
#include <string>

#include "backend/http/json.h"
#include "backend/timeutil/time.h"

namespace bookings {

struct RecordedPayment {
  std::string id;
  std::string bookingId;
  std::string paymentType;
  std::string paymentMethod;
  std::string status;
  double amount = 0;  // pounds sterling
  timeutil::Time createdAt;
  std::optional<std::string> createdBy;  // null when the recording user has no row
  void WriteJson(http::JsonWriter& json) const;
};

}  // namespace bookings
