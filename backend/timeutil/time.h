#pragma once
// An instant together with the UTC offset it is shown in, as the database
// client delivers it (the server's local zone).
#include <chrono>
#include <optional>
#include <string>
#include <string_view>

namespace timeutil {

using Nanos = std::chrono::sys_time<std::chrono::nanoseconds>;

struct Time {
  Nanos instant{};
  std::chrono::seconds offset{0};  // east of UTC

  friend bool operator==(const Time& a, const Time& b) { return a.instant == b.instant; }
};

// RFC 3339: fraction up to its last non-zero digit, "Z" for a zero offset.
std::string FormatRFC3339(const Time& t);

// Parses RFC 3339 text with "Z" or a numeric offset ("2025-07-01T10:00:00+01:00").
std::optional<Time> ParseRFC3339(std::string_view text);

// Parses PostgreSQL's text form of timestamptz in ISO style
// ("2025-07-01 10:00:00.5+01", "+05:30", "+00:00:00" seconds offsets too) and of
// timestamp without zone (taken as UTC).
std::optional<Time> ParsePostgres(std::string_view text);

// The same instant shown in the process's local zone.
Time InLocalZone(Nanos instant);

// The instant written for PostgreSQL ("2025-07-01T09:00:00.5Z"), safe to bind to timestamptz.
std::string FormatForPostgres(Nanos instant);

// The same for a whole second of any year from 0 to 9999, beyond the range of
// Nanos ("0001-12-31T23:00:00Z BC" for year 0, as PostgreSQL counts years).
std::string FormatSecondsForPostgres(std::chrono::sys_seconds instant);

}  // namespace timeutil
