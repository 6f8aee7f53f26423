// The package-level values of the bookings handlers, made once at start-up.
#include <chrono>
#include <stdexcept>

#include "backend/config/env.h"
#include "backend/handlers/bookings/bookings.h"
#include "backend/handlers/bookings/calendar.h"
#include "backend/handlers/bookings/list.h"

namespace bookings {
namespace {

std::string calendarDomain() { return config::GetenvOr("CALENDAR_DOMAIN", kDefaultCalendarDomain); }

timeutil::Nanos systemNow() {
  return std::chrono::time_point_cast<std::chrono::nanoseconds>(std::chrono::system_clock::now());
}

}  // namespace

void InitPackage() {
  try {
    londonLocation = date::locate_zone("Europe/London");
  } catch (const std::exception&) {
    throw std::runtime_error("Europe/London timezone not available");
  }
  calendarEnvironment = CalendarEnvironment{calendarDomain(), systemNow, timeutil::InLocalZone};
}

}  // namespace bookings
