#pragma once
// Which status changes the studio may make to a booking.
#include <string_view>

namespace bookings {

// pending: to confirmed or we_cancelled; confirmed: to completed, no_show or
// we_cancelled; re-schedule: to confirmed or we_cancelled. Nothing else, a
// status to itself included.
bool IsAllowedTransition(std::string_view from, std::string_view to);

}  // namespace bookings
