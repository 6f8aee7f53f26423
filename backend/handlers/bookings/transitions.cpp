/*
 * Decides whether one status may follow another by searching a fixed table for the exact pair. A
 * pair that is not listed is refused, so a status with no row of its own on the left, such as
 * completed, is final.
 */
#include "backend/handlers/bookings/transitions.h"

#include <array>

namespace bookings {
namespace {

struct Transition {
  std::string_view from;
  std::string_view to;
};

// Keep the size equal to the number of rows: a spare entry would be a pair of empty texts and
// would match two empty statuses.
constexpr std::array<Transition, 7> kAllowed = {{
    {"pending", "confirmed"},
    {"pending", "we_cancelled"},
    {"confirmed", "completed"},
    {"confirmed", "no_show"},
    {"confirmed", "we_cancelled"},
    {"re-schedule", "confirmed"},
    {"re-schedule", "we_cancelled"},
}};

}  // namespace

bool IsAllowedTransition(std::string_view from, std::string_view to) {
  for (const Transition& t : kAllowed) {
    if (t.from == from && t.to == to) return true;
  }
  return false;
}

}  // namespace bookings
