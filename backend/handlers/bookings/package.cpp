// The package-level values of the bookings handlers, made once at start-up.
#include <chrono>
#include <stdexcept>

#include "backend/config/env.h"
#include "backend/handlers/bookings/bookings.h"

namespace bookings {
namespace {

timeutil::Nanos systemNow() {
  return std::chrono::time_point_cast<std::chrono::nanoseconds>(std::chrono::system_clock::now());
}

}  // namespace

void InitPackage(Deps& deps) {
  try {
    deps.londonLocation = date::locate_zone("Europe/London");
  } catch (const std::exception&) {
    throw std::runtime_error("Europe/London timezone not available");
  }
  deps.calendar = CalendarEnvironment{config::GetenvOr("CALENDAR_DOMAIN", kDefaultCalendarDomain),
                                      systemNow, timeutil::InLocalZone};
}

}  // namespace bookings
