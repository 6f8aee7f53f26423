#pragma once
// Reading the rows that the booking writes get back from the database.
#include <pqxx/pqxx>

#include "backend/handlers/bookings/records.h"

namespace bookings {

// A row of "id, user_id, start_time, status, notes, created_at, updated_at,
// created_by", in this order, as a Booking whose user carries only the owner's
// id. Throws when a column can't be read.
Booking ReadReturnedBooking(const pqxx::row& row);

// A row of "booking_id, service_id, override_price, override_duration_minutes,
// name, description, price, duration_minutes"; NULL columns stay absent.
// Throws when a column can't be read.
BookingService ReadServiceLine(const pqxx::row& row);

}  // namespace bookings
