#pragma once
// Everything the bookings program is told by its operator.
#include <string>

#include "backend/config/common_settings.h"
#include "backend/config/reader.h"
#include "backend/handlers/bookings/bookings.h"

namespace config {

inline constexpr unsigned short kBookingsPort = 8081;

struct BookingsSettings {
  ServingSettings serving;
  DatabaseSettings database;
  std::string tokenSecret;  // JWT_SECRET
  // CALENDAR_DOMAIN, BOOKING_CAPACITY, IDEMPOTENCY_TTL_HOURS, SLOT_INTERVAL_MINUTES,
  // MIN_NOTICE_MINUTES and BOOKING_WITHIN_OPENING_HOURS ("on").
  bookings::PackageSettings rules;
};

BookingsSettings ReadBookingsSettings(Reader& reader, const CommandLine& commandLine);

}  // namespace config
