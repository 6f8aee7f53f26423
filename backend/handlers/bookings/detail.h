#pragma once
// A booking as the detail route shows it to its owner.
#include "backend/context/context.h"
#include "backend/db/pool.h"
#include "backend/handlers/bookings/records.h"

namespace bookings {

// Reads the booking's service lines (those whose service is gone included) and
// payments, and works its amounts out from them. A failed read ends the request
// with 500 and a log line naming the booking.
void FillBookingDetail(db::ConnectionPool& pool, const context::Context& ctx, Booking& booking);

}  // namespace bookings
