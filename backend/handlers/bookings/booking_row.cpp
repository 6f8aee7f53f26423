#include "backend/handlers/bookings/booking_row.h"

#include <optional>

#include "backend/db/read.h"

namespace bookings {
namespace {

template <typename T>
std::optional<T> nullable(const pqxx::field& field) {
  if (field.is_null()) return std::nullopt;
  return field.as<T>();
}

}  // namespace

Booking ReadReturnedBooking(const pqxx::row& row) {
  Booking booking;
  booking.id = row[0].as<std::string>();
  booking.user = UserSummary{};
  booking.user->id = row[1].as<std::string>();
  booking.startTime = db::ReadTime(row[2]);
  booking.status = row[3].as<std::string>();
  booking.notes = nullable<std::string>(row[4]);
  booking.createdAt = db::ReadTime(row[5]);
  booking.updatedAt = db::ReadTime(row[6]);
  booking.createdBy = nullable<std::string>(row[7]);
  return booking;
}

BookingService ReadServiceLine(const pqxx::row& row) {
  BookingService line;
  line.bookingId = row[0].as<std::string>();
  line.serviceId = row[1].as<std::string>();
  line.overridePrice = nullable<double>(row[2]);
  line.overrideDurationMinutes = nullable<int64_t>(row[3]);
  line.serviceName = nullable<std::string>(row[4]);
  line.serviceDescription = nullable<std::string>(row[5]);
  line.price = nullable<double>(row[6]);
  line.durationMinutes = nullable<int64_t>(row[7]);
  return line;
}

}  // namespace bookings
