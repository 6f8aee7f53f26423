#include "backend/config/bookings_settings.h"

#include <chrono>
#include <limits>
#include <string>

#include "backend/db/listen.h"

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

// NOTIFICATION_STREAMS, and where the instance listens for new notifications: DB_LISTEN_HOST
// and DB_LISTEN_PORT (5432), past a transaction-mode pooler; unset, the database's own address.
bookings::StreamSettings readStreams(Reader& reader, db::Endpoint listen) {
  bookings::StreamSettings streams;
  streams.limit = static_cast<size_t>(
      reader.Whole("NOTIFICATION_STREAMS", static_cast<long>(streams.limit), 1, kMost));
  if (std::string host = reader.Text("DB_LISTEN_HOST"); !host.empty()) {
    listen.host = host;
    listen.port = reader.Text("DB_LISTEN_PORT", "5432");
  }
  streams.listenConnection = db::ListenConnectionString(listen);
  return streams;
}

}  // namespace

BookingsSettings ReadBookingsSettings(Reader& reader, const CommandLine& commandLine) {
  BookingsSettings settings;
  settings.serving = ReadServing(reader, kBookingsPort);
  settings.database = ReadDatabase(reader, commandLine);
  settings.tokenSecret = ReadTokenSecret(reader);
  settings.rules = readRules(reader);
  settings.rules.streams = readStreams(reader, settings.database.primary);
  return settings;
}

}  // namespace config
