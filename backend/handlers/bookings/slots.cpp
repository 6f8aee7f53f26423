#include "backend/handlers/bookings/slots.h"

#include <algorithm>

namespace bookings {
using namespace std::chrono;

minutes BookingDuration(minutes sum) { return sum > minutes(0) ? sum : kDefaultBookingDuration; }

minutes OccupiedDuration(std::optional<minutes> sum) {
  return sum.value_or(kDefaultBookingDuration);
}

Micros WallClockInstant(const date::time_zone* zone, date::sys_days day, int wallMinutes) {
  date::local_seconds wall{date::local_days{day.time_since_epoch()} + minutes(wallMinutes)};
  date::local_info info = zone->get_info(wall);
  // Unique: the one offset. Nonexistent: first is the period before the gap.
  // Ambiguous: first is the earlier period.
  return Micros{wall.time_since_epoch() - info.first.offset};
}

std::vector<Micros> CandidateStarts(const DayHours& hours, date::sys_days day,
                                    const date::time_zone* zone, minutes step, minutes duration) {
  std::vector<Micros> starts;
  for (const Interval& interval : hours) {
    Micros opens = WallClockInstant(zone, day, interval.opens);
    Micros closes = WallClockInstant(zone, day, interval.closes);
    for (Micros start = opens; start + duration <= closes; start += step) starts.push_back(start);
  }
  // Around a change of the clocks the instants of two intervals may interleave.
  std::sort(starts.begin(), starts.end());
  starts.erase(std::unique(starts.begin(), starts.end()), starts.end());
  return starts;
}

bool FitsCapacity(const std::vector<Span>& occupied, Micros start, Micros end, long capacity) {
  if (end <= start) return true;
  auto first = std::lower_bound(occupied.begin(), occupied.end(), start - kCapacityLookBack,
                                [](const Span& span, Micros at) { return span.start < at; });
  // Those still running at start or starting before end; the new booking is one more.
  std::vector<Span> overlapping;
  for (auto it = first; it != occupied.end() && it->start < end; ++it) {
    if (it->end > start && it->end > it->start) overlapping.push_back(*it);
  }
  if (static_cast<long>(overlapping.size()) + 1 <= capacity) return true;
  // Occupation only rises where a booking starts: at start, or at a start inside the span.
  auto occupationAt = [&](Micros instant) {
    long count = 1;
    for (const Span& span : overlapping) count += span.start <= instant && instant < span.end;
    return count;
  };
  if (occupationAt(start) > capacity) return false;
  for (const Span& span : overlapping) {
    if (span.start > start && occupationAt(span.start) > capacity) return false;
  }
  return true;
}

}  // namespace bookings
