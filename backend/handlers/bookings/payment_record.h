#pragma once
// The JSON record of a payment the studio recorded or refunded, and how it is
// read from a row of payments.
#include <optional>
#include <pqxx/pqxx>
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

// The columns ReadRecordedPayment reads, in its order, for a statement on payments.
inline constexpr const char* kRecordedPaymentColumns =
    "id, booking_id, payment_type, payment_method, status, amount, created_at, created_by";

// A row of kRecordedPaymentColumns; throws when a column can't be read.
RecordedPayment ReadRecordedPayment(const pqxx::row& row);

}  // namespace bookings
