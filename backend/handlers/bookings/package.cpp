// The package-level values of the bookings handlers, made once at start-up.
#include <algorithm>
#include <chrono>
#include <stdexcept>

#include "backend/handlers/bookings/bookings.h"
#include "backend/timeutil/zone.h"

namespace bookings {
namespace {

timeutil::Nanos systemNow() {
  return std::chrono::time_point_cast<std::chrono::nanoseconds>(std::chrono::system_clock::now());
}

WriteSettings writeSettings(WriteSettings settings) {
  // Ten years at most, so that the database's interval arithmetic can't overflow.
  constexpr std::chrono::hours kLongestTtl{10 * 366 * 24};
  settings.idempotencyTtl = std::min(settings.idempotencyTtl, kLongestTtl);
  return settings;
}

SlotSettings slotSettings(SlotSettings settings) {
  // A step of a day at most, a notice of a year at most: both far beyond any
  // use, and so no instant arithmetic can overflow.
  constexpr std::chrono::minutes kLongestStep{24 * 60};
  constexpr std::chrono::minutes kLongestNotice{366 * 24 * 60};
  settings.zone = timeutil::LocalZone();
  settings.interval = std::min(settings.interval, kLongestStep);
  settings.minNotice = std::min(settings.minNotice, kLongestNotice);
  return settings;
}

}  // namespace

void InitPackage(Deps& deps, const PackageSettings& settings) {
  try {  // the zone database's own error names no zone; start-up says which one is missing
    deps.londonLocation = date::locate_zone("Europe/London");
  } catch (const std::exception&) {
    throw std::runtime_error("Europe/London timezone not available");
  }
  deps.calendar = CalendarEnvironment{settings.calendarDomain, systemNow, timeutil::InLocalZone};
  deps.writes = writeSettings(settings.writes);
  deps.slots = slotSettings(settings.slots);
  deps.streams = settings.streams;
}

}  // namespace bookings
