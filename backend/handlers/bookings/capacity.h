#pragma once
// The optional limit on overlapping bookings (BOOKING_CAPACITY).
//
// A booking occupies [start, start + duration): the duration is the sum of its
// lines' durations (the override, else the service's), 60 minutes when none of
// its lines has one; a booking whose status is a cancellation reason
// ("client_cancelled", "we_cancelled", "re-schedule", "no_show") occupies
// nothing. Bookings that end when another starts do not overlap.
//
// Writers that may add occupation (a creation, a reschedule) check inside
// their transaction, after writing the booking, that no instant of its span is
// occupied by more than the capacity. Before the check each takes a
// transaction-level advisory lock for every UTC day its span touches, in day
// order. Two overlapping bookings share an instant, so their writers share a
// day lock: the second one's check starts after the first committed (its locks
// go only once its commit is visible) and counts it, whichever program
// instance wrote it. Writers of bookings that don't overlap don't wait for
// each other unless they share a day.
//
// The check looks at bookings that start at most 24 hours before the written
// one: a booking that lasts longer than a day is not seen by the checks of the
// bookings it outlasts that day.
#include <pqxx/pqxx>
#include <string>

#include "backend/db/tx.h"

namespace bookings {

// The rules above are the statement fragments sql::kBookingSpan and
// sql::kOccupies, which every statement that reads occupation is built with.

// Ends the request with 409 "Time slot not available" when the booking that tx
// has just written would make more than capacity bookings overlap.
void CheckCapacity(db::Tx& tx, const std::string& bookingID, long capacity);

}  // namespace bookings
