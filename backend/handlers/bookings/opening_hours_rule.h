#pragma once
// The optional rule that bookings keep to the opening hours
// (BOOKING_WITHIN_OPENING_HOURS): a booking may start only where the free
// slots could offer it, that is at a candidate start of its date for its
// duration (slots.h), whatever the notice and the capacity, which have rules of
// their own.
#include <string>

#include "backend/db/tx.h"
#include "backend/handlers/bookings/bookings.h"

namespace bookings {

// Ends the request with 409 "Time slot not available" unless the booking that
// tx has just written starts at a candidate start of its date: its span lies
// inside one open interval and begins on a slot boundary. Its duration is that
// of its lines (the override, else the service's), 60 minutes when they add up
// to none.
void CheckWithinOpeningHours(db::Tx& tx, const std::string& bookingID, const SlotSettings& slots);

}  // namespace bookings
