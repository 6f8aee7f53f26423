#pragma once
// How far ahead of its start a booking is made or withdrawn, and what that
// costs the customer. Pure rules over two instants, so they are tested alone.
#include "backend/timeutil/time.h"

namespace bookings {

// How far ahead a customer who owes deposits must book.
inline constexpr std::chrono::hours kNoticeForDepositors{48};

// A customer who owes deposits (a counter above 0) must book at least 48 hours
// ahead; exactly 48 hours passes.
bool NeedsMoreNotice(int depositsRequired, timeutil::Nanos start, timeutil::Nanos now);

// What cancelling a confirmed, paid booking adds besides the "cancelled_booking"
// notification.
enum class LateCancellation {
  None,    // 24 hours or more left
  Notice,  // 12 to under 24 hours left: a "late_cancellation" notification
  Penalty  // under 12 hours left, or already started: deposit counter +3, status "no_show"
};

// Hours from now to start as a real number, negative once start has passed.
double HoursUntil(timeutil::Nanos start, timeutil::Nanos now);

LateCancellation LateCancellationFor(timeutil::Nanos start, timeutil::Nanos now);

}  // namespace bookings
