/*
 * Writes a recorded payment as one JSON object with a fixed set of members, so created_by keeps
 * its key even when it has no value.
 */
#include "backend/handlers/bookings/payment_record.h"

namespace bookings {

void RecordedPayment::WriteJson(http::JsonWriter& json) const {
  json.BeginObject()
      .Member("id", id)
      .Member("booking_id", bookingId)
      .Member("payment_type", paymentType)
      .Member("payment_method", paymentMethod)
      .Member("status", status)
      .Member("amount", amount)
      .Member("created_at", createdAt)
      .Member("created_by", createdBy)
      .EndObject();
}

}  // namespace bookings
