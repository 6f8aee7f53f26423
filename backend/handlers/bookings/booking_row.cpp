/*
 * Turns result rows into records by column position, so a statement that reorders its columns
 * breaks the mapping without a compile error.
 */
#include "backend/handlers/bookings/booking_row.h"

#include "backend/db/read.h"
#include "backend/handlers/bookings/nullable.h"

namespace bookings {
Booking ReadReturnedBooking(const pqxx::row& row) {
  Booking booking;
  booking.id = row[0].as<std::string>();
  // The user must hold a value before its id can be set through it; its other members keep their
  // defaults.
  booking.user = UserSummary{};
  booking.user->id = row[1].as<std::string>();
  booking.startTime = db::ReadTime(row[2]);
  booking.status = row[3].as<std::string>();
  booking.notes = Nullable<std::string>(row[4]);
  booking.createdAt = db::ReadTime(row[5]);
  booking.updatedAt = db::ReadTime(row[6]);
  booking.createdBy = Nullable<std::string>(row[7]);
  return booking;
}

BookingService ReadServiceLine(const pqxx::row& row) {
  BookingService line;
  line.bookingId = row[0].as<std::string>();
  line.serviceId = row[1].as<std::string>();
  // Overrides stay apart from the price and duration in columns 6 and 7; nothing here picks
  // between them.
  line.overridePrice = Nullable<double>(row[2]);
  line.overrideDurationMinutes = Nullable<int64_t>(row[3]);
  line.serviceName = Nullable<std::string>(row[4]);
  line.serviceDescription = Nullable<std::string>(row[5]);
  line.price = Nullable<double>(row[6]);
  line.durationMinutes = Nullable<int64_t>(row[7]);
  return line;
}

}  // namespace bookings
