#pragma once
// The iCalendar text of one booking's event.
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "backend/timeutil/time.h"

namespace bookings {

// What the calendar export takes from its surroundings besides the booking;
// tests replace it to fix the clock and the zone.
struct CalendarEnvironment {
  std::string domain;                                     // in each event identifier
  std::function<timeutil::Nanos()> now;                   // the clock
  std::function<timeutil::Time(timeutil::Nanos)> inZone;  // the wall-clock zone of start and end
};

// CALENDAR_DOMAIN when set and non-empty.
inline constexpr const char* kDefaultCalendarDomain = "velmoria.co.uk";

// Fifteen lines ended by "\n", the last without one. Names, notes and status are
// escaped as iCalendar TEXT so that no value can leave its line; serviceNames are
// joined with ", ".
std::string generateICS(const CalendarEnvironment& env,
                        const std::vector<std::string>& serviceNames, timeutil::Nanos start,
                        timeutil::Nanos end, std::string_view status, std::string_view notes,
                        double totalPrice);

// A value as iCalendar TEXT: backslash, semicolon and comma escaped, every line
// break (CRLF, LF or CR) written as "\n", other control characters except tab dropped.
std::string EscapeText(std::string_view text);

}  // namespace bookings
