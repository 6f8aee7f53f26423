#pragma once
// The studio's opening hours: a week of open intervals and dated exceptions,
// their JSON forms and the checks on an administrator's changes. Pure values,
// so they are tested alone.
//
// An interval is a wall-clock span of one date, in whole minutes after
// midnight, from 0 to 24 * 60; it opens before it closes. The intervals of a
// date are in order and do not overlap (one may close when the next opens). A
// date with no interval is closed. An exception replaces the weekly intervals
// of its date.
#include <date/date.h>

#include <array>
#include <map>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "backend/http/json.h"

namespace bookings {

inline constexpr int kMinutesPerDay = 24 * 60;
// More than anyone opens in one day; keeps a change, and the work on it, small.
inline constexpr size_t kMostIntervalsPerDay = 48;

struct Interval {
  int opens = 0;   // minutes after midnight
  int closes = 0;  // minutes after midnight, up to kMinutesPerDay
  friend bool operator==(const Interval&, const Interval&) = default;
};
using DayHours = std::vector<Interval>;

// Monday first, as the JSON object lists the days.
inline constexpr std::array<std::string_view, 7> kDayNames = {
    "monday", "tuesday", "wednesday", "thursday", "friday", "saturday", "sunday"};
using WeeklyHours = std::array<DayHours, 7>;

// The index in kDayNames of the date's weekday.
size_t DayIndex(date::sys_days day);

struct OpeningHours {
  WeeklyHours weekly;
  std::map<date::sys_days, DayHours> exceptions;
  // The intervals of a date: its exception's, else its weekday's.
  const DayHours& On(date::sys_days day) const;
};

// The reply of GET /api/opening-hours.
struct OpeningHoursReply {
  std::string timeZone;  // IANA name
  OpeningHours hours;
  void WriteJson(http::JsonWriter& json) const;
};

// "YYYY-MM-DD" of a calendar date, exactly; nullopt for anything else.
std::optional<date::sys_days> ParseDay(std::string_view text);
std::string FormatDay(date::sys_days day);
// "HH:MM", "24:00" for the end of a day.
std::string FormatClock(int minutes);

// A fault in hours given by a caller; what() is the message for the caller.
struct HoursFault : std::invalid_argument {
  using std::invalid_argument::invalid_argument;
};

// The bodies of the two changes. Each throws HoursFault naming the fault: a
// time that is not HH:MM from 00:00 to 24:00, an interval that does not open
// before it closes, overlapping or unordered intervals, a missing or unknown
// day. A body that is not a JSON object throws another std::exception.
WeeklyHours ParseWeeklyHours(std::string_view body);  // the whole "weekly" object
DayHours ParseExceptionHours(std::string_view body);  // {"intervals": [...]}

}  // namespace bookings
