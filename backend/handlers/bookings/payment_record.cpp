#include "backend/handlers/bookings/payment_record.h"

#include "backend/db/read.h"
#include "backend/handlers/bookings/nullable.h"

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

RecordedPayment ReadRecordedPayment(const pqxx::row& row) {
  RecordedPayment payment;
  payment.id = row[0].as<std::string>();
  payment.bookingId = row[1].as<std::string>();
  payment.paymentType = row[2].as<std::string>();
  payment.paymentMethod = row[3].as<std::string>();
  payment.status = row[4].as<std::string>();
  payment.amount = row[5].as<double>();
  payment.createdAt = db::ReadTime(row[6]);
  payment.createdBy = Nullable<std::string>(row[7]);
  return payment;
}

}  // namespace bookings
