// The package-level values of the bookings handlers, made once at start-up.
#include <algorithm>
#include <chrono>
#include <stdexcept>

#include "backend/config/env.h"
#include "backend/db/listen.h"
#include "backend/handlers/bookings/bookings.h"
#include "backend/timeutil/zone.h"

namespace bookings {
namespace {

timeutil::Nanos systemNow() {
  return std::chrono::time_point_cast<std::chrono::nanoseconds>(std::chrono::system_clock::now());
}

WriteSettings writeSettings() {
  WriteSettings settings;
  if (long capacity = config::GetenvInt("BOOKING_CAPACITY", 0); capacity > 0) {
    settings.capacity = capacity;
  }
  // Ten years at most, so that the database's interval arithmetic can't overflow.
  constexpr long kLongestTtlHours = 10 * 366 * 24;
  settings.idempotencyTtl = std::chrono::hours(
      std::min(config::GetenvInt("IDEMPOTENCY_TTL_HOURS", 24), kLongestTtlHours));
  return settings;
}

SlotSettings slotSettings() {
  // A step of a day at most, a notice of a year at most: both far beyond any
  // use, and so no instant arithmetic can overflow.
  constexpr long kLongestStepMinutes = 24 * 60;
  constexpr long kLongestNoticeMinutes = 366 * 24 * 60;
  SlotSettings settings;
  settings.zone = timeutil::LocalZone();
  settings.interval = std::chrono::minutes(
      std::min(config::GetenvInt("SLOT_INTERVAL_MINUTES", 15), kLongestStepMinutes));
  settings.minNotice = std::chrono::minutes(
      std::min(config::GetenvInt("MIN_NOTICE_MINUTES", 0), kLongestNoticeMinutes));
  settings.withinOpeningHours = config::Getenv("BOOKING_WITHIN_OPENING_HOURS") == "on";
  return settings;
}

StreamSettings streamSettings() {
  StreamSettings settings;
  settings.limit = static_cast<size_t>(config::GetenvInt("NOTIFICATION_STREAMS", 100));
  settings.listenConnection = db::ListenConnectionString();
  return settings;
}

}  // namespace

void InitPackage(Deps& deps) {
  // The zone database's own error names no zone; start-up says which one is missing.
  try {
    deps.londonLocation = date::locate_zone("Europe/London");
  } catch (const std::exception&) {
    throw std::runtime_error("Europe/London timezone not available");
  }
  deps.calendar = CalendarEnvironment{config::GetenvOr("CALENDAR_DOMAIN", kDefaultCalendarDomain),
                                      systemNow, timeutil::InLocalZone};
  deps.writes = writeSettings();
  deps.slots = slotSettings();
  deps.streams = streamSettings();
}

}  // namespace bookings
