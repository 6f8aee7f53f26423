/*
 * Refuses a booking whose start is not among the candidate starts of the opening hours. It reads
 * the booking's start and minutes through the caller's transaction, loads the hours of two dates
 * and searches each date's candidates; the first match returns.
 */
#include "backend/handlers/bookings/opening_hours_rule.h"

#include <algorithm>

#include "backend/handlers/bookings/slots.h"
#include "backend/handlers/bookings/store/bookings_store.h"
#include "backend/handlers/bookings/store/opening_hours.h"
#include "backend/http/status_error.h"
#include "backend/logger/logger.h"

namespace bookings {

using namespace std::chrono;

void CheckWithinOpeningHours(db::Tx& tx, const std::string& bookingID, const SlotSettings& slots) {
  std::string failure =
      logger::Sprintf("Failed to check the opening hours for booking %s", bookingID.c_str());
  const store::StartAndMinutes booked = store::ReadStartAndMinutes(tx, bookingID);
  const Micros start{microseconds(booked.startMicros)};
  const minutes duration = BookingDuration(minutes(booked.minutes));
  // The start's own date, and the day before in case a wall time moved over midnight.
  auto local = slots.zone->to_local(floor<seconds>(start));
  // Rebuilds the local day count as sys_days, because the hours are keyed by the studio's calendar
  // date, which can differ from the UTC date.
  date::sys_days day{date::floor<date::days>(local).time_since_epoch()};
  OpeningHours hours = store::OpeningHoursBetween(tx, day - date::days(1), day, failure);
  for (date::sys_days date : {day - date::days(1), day}) {
    std::vector<Micros> starts =
        CandidateStarts(hours.On(date), date, slots.zone, slots.interval, duration);
    // The search needs the starts in ascending order and matches to the microsecond.
    if (std::binary_search(starts.begin(), starts.end(), start)) return;
  }
  http::Fail(409, "Time slot not available");
}

}  // namespace bookings
