/*
 * Converts between instants and their RFC 3339 and PostgreSQL texts, and finds the process's local
 * zone. Both parsers run a Cursor through the shared date and time step, then the offset, and
 * accept the text only if nothing is left over and both the local time and the instant are in
 * range. The local time minus the offset gives the instant; formatting adds the offset back.
 */
#include "backend/timeutil/time.h"
#include "backend/timeutil/zone.h"

#include <date/date.h>
#include <date/tz.h>

#include <cstdio>
#include <cstdlib>

namespace timeutil {
namespace {

using namespace std::chrono;

// Reads text from left to right without passing its end: peek gives '\0' there, so accept and
// digits simply fail. A failed read may leave pos moved, so callers give up rather than try again.
struct Cursor {
  std::string_view text;
  size_t pos = 0;

  bool done() const { return pos >= text.size(); }
  char peek() const { return done() ? '\0' : text[pos]; }
  bool accept(char c) {
    if (peek() != c) return false;
    ++pos;
    return true;
  }
  // Exactly n digits.
  bool digits(int n, int& out) {
    out = 0;
    for (int i = 0; i < n; ++i) {
      char c = peek();
      if (c < '0' || c > '9') return false;
      out = out * 10 + (c - '0');
      ++pos;
    }
    return true;
  }
};

// The first and last whole years that fit: signed 64-bit nanoseconds around 1970 run from
// September 1677 to April 2262.
constexpr int kFirstYear = 1678;
constexpr int kLastYear = 2261;

// Whether a time lies within the years above. The text's year alone does not settle it: a
// leap second on the last day, or an offset, carries the local time or the instant into the
// year after (or before), and a time written back out there (a reply, a stored value) could
// not be read again.
bool inRange(Nanos time) {
  auto first = date::sys_days(date::year{kFirstYear} / 1 / 1);
  auto after = date::sys_days(date::year{kLastYear + 1} / 1 / 1);
  return time >= Nanos(first.time_since_epoch()) && time < Nanos(after.time_since_epoch());
}

// "YYYY-MM-DD" + separator + "HH:MM:SS" + optional fraction.
bool parseDateTime(Cursor& in, bool (*isSeparator)(char), Nanos& local) {
  int year, month, day, hour, minute, second;
  if (!in.digits(4, year) || !in.accept('-') || !in.digits(2, month) || !in.accept('-') ||
      !in.digits(2, day))
    return false;
  if (!isSeparator(in.peek())) return false;
  ++in.pos;
  if (!in.digits(2, hour) || !in.accept(':') || !in.digits(2, minute) || !in.accept(':') ||
      !in.digits(2, second))
    return false;
  auto ymd = date::year{year} / month / day;
  // Second 60 is let through for leap seconds.
  if (!ymd.ok() || hour > 23 || minute > 59 || second > 60) return false;
  // Instants are held in 64-bit nanoseconds: about 1678 to 2261.
  if (year < kFirstYear || year > kLastYear) return false;
  long long nanos = 0;
  if (in.accept('.')) {
    int count = 0;
    while (in.peek() >= '0' && in.peek() <= '9') {
      // Digits after the ninth are read but dropped, so a longer fraction is cut, not rounded.
      if (count < 9) {
        nanos = nanos * 10 + (in.peek() - '0');
        ++count;
      }
      ++in.pos;
    }
    if (count == 0) return false;
    // Scales to nanoseconds: ".5" gives 5 with count 1, and eight more tens make 500000000.
    for (; count < 9; ++count) nanos *= 10;
  }
  // The year check has to come before this sum, which could otherwise overflow. A second of 60
  // carries over: 2016-12-31 23:59:60 becomes 2017-01-01 00:00:00.
  local = Nanos(date::sys_days(ymd).time_since_epoch()) + hours(hour) + minutes(minute) +
          seconds(second) + nanoseconds(nanos);
  return inRange(local);
}

// "+HH", "+HH:MM", "+HH:MM:SS" (PostgreSQL) or "+HH:MM" (RFC 3339).
bool parseOffset(Cursor& in, bool colonRequired, seconds& offset) {
  int sign = in.accept('+') ? 1 : (in.accept('-') ? -1 : 0);
  if (sign == 0) return false;
  int h = 0, m = 0, s = 0;
  if (!in.digits(2, h)) return false;
  if (in.accept(':')) {
    if (!in.digits(2, m)) return false;
    // With colonRequired the seconds aren't read, so a third part stays in the cursor and the
    // caller's done() check refuses it.
    if (!colonRequired && in.accept(':') && !in.digits(2, s)) return false;
  } else if (colonRequired) {
    return false;
  }
  if (h > 23 || m > 59 || s > 59) return false;
  // The sign covers all parts: "-05:30" gives -(5 * 3600 + 30 * 60) = -19800.
  offset = seconds(sign * (h * 3600 + m * 60 + s));
  return true;
}

}  // namespace

std::string FormatRFC3339(const Time& t) {
  auto local = t.instant + t.offset;
  // floor, not truncation, keeps the time of day non-negative before 1970: one second before the
  // epoch is 23:59:59 of the previous day.
  auto day = floor<date::days>(local);
  date::year_month_day ymd{day};
  date::hh_mm_ss<nanoseconds> tod{local - day};
  char buffer[64];
  int n = std::snprintf(buffer, sizeof buffer, "%04d-%02u-%02uT%02d:%02d:%02d",
                        static_cast<int>(ymd.year()), static_cast<unsigned>(ymd.month()),
                        static_cast<unsigned>(ymd.day()), static_cast<int>(tod.hours().count()),
                        static_cast<int>(tod.minutes().count()),
                        static_cast<int>(tod.seconds().count()));
  std::string out(buffer, static_cast<size_t>(n));
  long long fraction = tod.subseconds().count();
  if (fraction != 0) {
    char digits[16];
    // The zero padding keeps the place value: 5000000 ns becomes "005000000", then "005" once the
    // trailing zeros go.
    std::snprintf(digits, sizeof digits, "%09lld", fraction);
    std::string f(digits);
    while (!f.empty() && f.back() == '0') f.pop_back();
    out += '.';
    out += f;
  }
  if (t.offset == seconds(0)) return out + "Z";
  long long total = t.offset.count();
  char sign = total < 0 ? '-' : '+';
  // Made positive before dividing, so -19800 prints as "-05:30" with a single sign.
  if (total < 0) total = -total;
  std::snprintf(buffer, sizeof buffer, "%c%02lld:%02lld", sign, total / 3600, (total / 60) % 60);
  return out + buffer;
}

std::optional<Time> ParseRFC3339(std::string_view text) {
  Cursor in{text};
  Nanos local;
  if (!parseDateTime(
          in, [](char c) { return c == 'T' || c == 't'; }, local))
    return std::nullopt;
  seconds offset{0};
  if (!in.accept('Z') && !in.accept('z')) {
    if (!parseOffset(in, true, offset)) return std::nullopt;
  }
  // The offset can push a valid local time out of range: 2261-12-31T23:30:00-01:00 is already 2262
  // in UTC.
  if (!in.done() || !inRange(local - offset)) return std::nullopt;
  return Time{local - offset, offset};
}

std::optional<Time> ParsePostgres(std::string_view text) {
  Cursor in{text};
  Nanos local;
  if (!parseDateTime(
          in, [](char c) { return c == ' ' || c == 'T'; }, local))
    return std::nullopt;
  seconds offset{0};
  if (!in.done() && !parseOffset(in, false, offset)) return std::nullopt;
  if (!in.done() || !inRange(local - offset)) return std::nullopt;
  return Time{local - offset, offset};
}

static const date::time_zone* findLocalZone() {
  // As in the C library, which writes the log's time stamps: TZ names the zone
  // when set, set but empty means UTC, and unset means /etc/localtime.
  try {
    const char* tz = std::getenv("TZ");
    if (!tz) return date::current_zone();
    if (*tz == '\0') return date::locate_zone("Etc/UTC");
    // POSIX lets TZ start with a colon, which isn't part of the zone's name.
    return date::locate_zone(*tz == ':' ? tz + 1 : tz);
  } catch (const std::exception&) {
    return date::locate_zone("Etc/UTC");
  }
}

const date::time_zone* LocalZone() {
  // Initialised once even when threads race to the first call; a later change of TZ has no effect.
  static const date::time_zone* zone = findLocalZone();
  return zone;
}

Time InLocalZone(Nanos instant) {
  // The offset is looked up for this instant because it varies with daylight saving: London has
  // 3600 in July and 0 in January.
  auto info = LocalZone()->get_info(floor<seconds>(instant));
  return Time{instant, info.offset};
}

// A zero offset makes the text end in "Z", so its meaning doesn't depend on the database session's
// time zone.
std::string FormatForPostgres(Nanos instant) { return FormatRFC3339(Time{instant, seconds(0)}); }

std::string FormatSecondsForPostgres(std::chrono::sys_seconds instant) {
  auto day = date::floor<date::days>(instant);
  date::year_month_day ymd{day};
  date::hh_mm_ss<seconds> time{instant - day};
  int year = static_cast<int>(ymd.year());
  bool beforeChrist = year <= 0;  // no year 0 in PostgreSQL: 0 is 1 BC
  char text[40];
  // The era goes at the very end, after the "Z", and 1 - year turns year 0 into 0001.
  std::snprintf(text, sizeof text, "%04d-%02u-%02uT%02d:%02d:%02dZ%s",
                beforeChrist ? 1 - year : year, static_cast<unsigned>(ymd.month()),
                static_cast<unsigned>(ymd.day()), static_cast<int>(time.hours().count()),
                static_cast<int>(time.minutes().count()), static_cast<int>(time.seconds().count()),
                beforeChrist ? " BC" : "");
  return text;
}

}  // namespace timeutil
