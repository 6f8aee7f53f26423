#pragma once
// Where a booking may start: the candidate starts that opening hours give a
// date, and whether a start leaves room under the capacity. Pure rules over
// instants, shared by the free-slot route and the check on bookings, so that
// what one offers the other accepts.
#include <date/tz.h>

#include <chrono>
#include <optional>
#include <vector>

#include "backend/handlers/bookings/opening_hours.h"

namespace bookings {

using Micros = std::chrono::sys_time<std::chrono::microseconds>;

// When no service of a booking has a duration: the duration rule of the
// capacity check and the calendar export.
inline constexpr std::chrono::minutes kDefaultBookingDuration{60};

// The capacity check counts the bookings that start at most this long before
// the one it checks.
inline constexpr std::chrono::hours kCapacityLookBack{24};

// The duration of a booking of services whose durations add up to sum.
std::chrono::minutes BookingDuration(std::chrono::minutes sum);

// How long the capacity check takes a booking to occupy time when its lines'
// durations add up to sum, nullopt when no line has one: 60 minutes then, else
// the sum, so that lines of 0 minutes occupy nothing.
std::chrono::minutes OccupiedDuration(std::optional<std::chrono::minutes> sum);

// The instant of a wall time on a date in zone. A wall time that does not
// exist that day (clocks go forward) moves forward by the gap; an ambiguous one
// (clocks go back) takes the earlier instant. Both are the wall time read with
// the offset in force before the change.
Micros WallClockInstant(const date::time_zone* zone, date::sys_days day, int minutes);

// The starts that the date's intervals offer for a booking of duration: from
// each interval's opening, every step of elapsed time, while start + duration
// is not after the interval's close. Ascending, each once.
std::vector<Micros> CandidateStarts(const DayHours& hours, date::sys_days day,
                                    const date::time_zone* zone, std::chrono::minutes step,
                                    std::chrono::minutes duration);

// A booking that occupies [start, end).
struct Span {
  Micros start;
  Micros end;
};

// Whether a booking of [start, end) leaves at most capacity bookings at every
// instant, by the rule of the capacity check (capacity.h): occupied holds the
// occupying bookings, by start; only those that start at most 24 hours before
// start count. A booking that occupies nothing (end not after start) always fits.
bool FitsCapacity(const std::vector<Span>& occupied, Micros start, Micros end, long capacity);

}  // namespace bookings
