/*
 * Converts opening hours between JSON text and minute values, and picks the hours that hold on a
 * date. A request body goes through parseHoursObject and then parseIntervals, which reads both
 * times of each interval with clockMember and parseClock, so the lists it returns are ordered,
 * free of overlaps and within 0 to 1440. A fault in the hours leaves as HoursFault, while a body
 * that is not a JSON object leaves as another exception type; the route handlers answer the two
 * differently. Replies go the other way, with FormatClock and FormatDay making the text.
 */
#include "backend/handlers/bookings/opening_hours.h"

#include <cstdio>
#include <nlohmann/json.hpp>
#include <stdexcept>

namespace bookings {
namespace {

using nlohmann::json;

void writeDayHours(http::JsonWriter& out, const DayHours& hours) {
  out.BeginArray();
  for (const Interval& interval : hours) {
    out.BeginObject()
        .Member("opens", FormatClock(interval.opens))
        .Member("closes", FormatClock(interval.closes))
        .EndObject();
  }
  out.EndArray();
}

bool isDigit(char c) { return c >= '0' && c <= '9'; }

// Reads just the first two characters, so a longer view may be passed, but both must already be
// known to be digits.
int twoDigits(std::string_view text) { return (text[0] - '0') * 10 + (text[1] - '0'); }

// Minutes after midnight of "HH:MM" from 00:00 to 24:00; nullopt otherwise.
std::optional<int> parseClock(std::string_view text) {
  // The length is tested first, so the indexing after it stays in bounds.
  if (text.size() != 5 || text[2] != ':' || !isDigit(text[0]) || !isDigit(text[1]) ||
      !isDigit(text[3]) || !isDigit(text[4])) {
    return std::nullopt;
  }
  int hours = twoDigits(text), minutes = twoDigits(text.substr(3));
  // 24:00 passes, so that an interval can run to the end of its date, but 24:01 does not. "09:30"
  // gives 9 * 60 + 30 = 570.
  if (minutes > 59 || hours > 24 || (hours == 24 && minutes != 0)) return std::nullopt;
  return hours * 60 + minutes;
}

[[noreturn]] void refuse(std::string_view label, std::string_view fault) {
  throw HoursFault(std::string(label) + ": " + std::string(fault));
}

int clockMember(const json& interval, const char* key, std::string_view label) {
  // Uses find because operator[] with a missing key is undefined behaviour on a const json.
  auto it = interval.find(key);
  if (it == interval.end() || !it->is_string()) {
    refuse(label, std::string("each interval needs \"") + key + "\" as HH:MM text");
  }
  auto minutes = parseClock(it->get<std::string>());
  if (!minutes) refuse(label, std::string(key) + " must be HH:MM between 00:00 and 24:00");
  return *minutes;
}

// The intervals of one date or weekday; label names it in the messages.
DayHours parseIntervals(const json& list, std::string_view label) {
  if (!list.is_array()) refuse(label, "the intervals must be a list");
  if (list.size() > kMostIntervalsPerDay) {
    refuse(label, "at most " + std::to_string(kMostIntervalsPerDay) + " intervals");
  }
  DayHours hours;
  for (const json& item : list) {
    if (!item.is_object()) refuse(label, "each interval must be an object");
    // Braced initialisers run left to right, so a fault in opens is reported before one in closes.
    Interval interval{clockMember(item, "opens", label), clockMember(item, "closes", label)};
    if (interval.opens >= interval.closes) refuse(label, "opens must be before closes");
    // Comparing with the last interval is enough, since those before it are already in order. The
    // strict test lets 09:00-12:00 be followed by 12:00-17:00.
    if (!hours.empty() && interval.opens < hours.back().closes) {
      refuse(label, "intervals overlap or are out of order");
    }
    hours.push_back(interval);
  }
  return hours;
}

// Neither the parser's own exception nor this runtime_error is a HoursFault, which keeps an
// undecodable body apart from wrong hours.
json parseHoursObject(std::string_view body) {
  json value = json::parse(body.begin(), body.end());
  if (!value.is_object()) throw std::runtime_error("the body is not a JSON object");
  return value;
}

}  // namespace

size_t DayIndex(date::sys_days day) {
  // Monday is 1 in ISO numbering, Sunday 7.
  return date::weekday(day).iso_encoding() - 1;
}

// An exception with an empty list still wins over the weekday, which is how a single date is
// closed. The reference points into this object, so it must not outlive it or a change to its
// lists.
const DayHours& OpeningHours::On(date::sys_days day) const {
  auto exception = exceptions.find(day);
  return exception != exceptions.end() ? exception->second : weekly[DayIndex(day)];
}

void OpeningHoursReply::WriteJson(http::JsonWriter& json) const {
  json.BeginObject().Member("time_zone", timeZone).Key("weekly").BeginObject();
  for (size_t i = 0; i < kDayNames.size(); ++i) {
    json.Key(kDayNames[i]);
    writeDayHours(json, hours.weekly[i]);
  }
  json.EndObject().Key("exceptions").BeginArray();
  // The map is ordered by date, so the exceptions are written earliest first; a closed date gets
  // an empty list.
  for (const auto& [day, intervals] : hours.exceptions) {
    json.BeginObject().Member("date", FormatDay(day)).Key("intervals");
    writeDayHours(json, intervals);
    json.EndObject();
  }
  json.EndArray().EndObject();
}

std::optional<date::sys_days> ParseDay(std::string_view text) {
  if (text.size() != 10 || text[4] != '-' || text[7] != '-') return std::nullopt;
  for (size_t i : {0, 1, 2, 3, 5, 6, 8, 9}) {
    if (!isDigit(text[i])) return std::nullopt;
  }
  // For "2023-02-29" this is 20 * 100 + 23 = 2023; the text has the right shape, but day.ok()
  // below refuses it because that year has no such day.
  int year = twoDigits(text) * 100 + twoDigits(text.substr(2));
  date::year_month_day day{date::year(year), date::month(twoDigits(text.substr(5))),
                           date::day(twoDigits(text.substr(8)))};
  // PostgreSQL counts no year 0.
  if (!day.ok() || year < 1) return std::nullopt;
  return date::sys_days(day);
}

std::string FormatDay(date::sys_days day) { return date::format("%F", day); }

// 570 gives "09:30" and 1440 gives "24:00", both of which parseClock reads back to the same
// minutes.
std::string FormatClock(int minutes) {
  char text[16];
  std::snprintf(text, sizeof text, "%02d:%02d", minutes / 60, minutes % 60);
  return text;
}

WeeklyHours ParseWeeklyHours(std::string_view body) {
  json week = parseHoursObject(body);
  // Unknown names are looked for before any day is parsed, so a misspelt day is reported as
  // unknown rather than as a missing one.
  for (const auto& [key, value] : week.items()) {
    bool known = false;
    for (std::string_view name : kDayNames) known = known || key == name;
    if (!known) throw HoursFault("Unknown day: the days are monday to sunday");
  }
  WeeklyHours hours;
  for (size_t i = 0; i < kDayNames.size(); ++i) {
    std::string name(kDayNames[i]);
    auto day = week.find(name);
    // A closed day has to be sent as an empty list; leaving it out is refused, so a partial body
    // can't close days by accident.
    if (day == week.end()) throw HoursFault("Missing day: " + name);
    hours[i] = parseIntervals(*day, name);
  }
  return hours;
}

DayHours ParseExceptionHours(std::string_view body) {
  json exception = parseHoursObject(body);
  auto intervals = exception.find("intervals");
  if (intervals == exception.end()) throw HoursFault("intervals: required");
  return parseIntervals(*intervals, "intervals");
}

}  // namespace bookings
