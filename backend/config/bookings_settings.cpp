#include "backend/config/bookings_settings.h"

#include <chrono>
#include <limits>

namespace config {
namespace {

constexpr long kMost = std::numeric_limits<long>::max();

// Values beyond what the package can use are brought within it when it starts
// (bookings::InitPackage), so any whole number is accepted here.
bookings::PackageSettings readRules(Reader& reader) {
  bookings::PackageSettings rules;
  rules.calendarDomain = reader.Text("CALENDAR_DOMAIN", rules.calendarDomain);
  // 0, as unset: no limit.
  if (long capacity = reader.Whole("BOOKING_CAPACITY", 0, 0, kMost); capacity > 0) {
    rules.writes.capacity = capacity;
  }
  rules.writes.idempotencyTtl = std::chrono::hours(
      reader.Whole("IDEMPOTENCY_TTL_HOURS", rules.writes.idempotencyTtl.count(), 1, kMost));
  rules.slots.interval = std::chrono::minutes(
      reader.Whole("SLOT_INTERVAL_MINUTES", rules.slots.interval.count(), 1, kMost));
  rules.slots.minNotice = std::chrono::minutes(
      reader.Whole("MIN_NOTICE_MINUTES", rules.slots.minNotice.count(), 0, kMost));
  rules.slots.withinOpeningHours = reader.Text("BOOKING_WITHIN_OPENING_HOURS") == "on";
  return rules;
}

}  // namespace

BookingsSettings ReadBookingsSettings(Reader& reader, const CommandLine& commandLine) {
  BookingsSettings settings;
  settings.serving = ReadServing(reader, kBookingsPort);
  settings.database = ReadDatabase(reader, commandLine);
  settings.tokenSecret = ReadTokenSecret(reader);
  settings.rules = readRules(reader);
  return settings;
}

}  // namespace config
