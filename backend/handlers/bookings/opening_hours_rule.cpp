#include "backend/handlers/bookings/opening_hours_rule.h"

#include <algorithm>

#include "backend/handlers/bookings/opening_hours_store.h"
#include "backend/handlers/bookings/slots.h"
#include "backend/http/status_error.h"
#include "backend/logger/logger.h"

namespace bookings {
namespace {

using namespace std::chrono;

// The booking's start in microseconds since 1970 and the minutes its lines add up to.
constexpr const char* kSelectStartAndMinutes =
    "SELECT (extract(epoch FROM b.start_time) * 1000000)::bigint, "
    "COALESCE((SELECT SUM(COALESCE(bs.override_duration_minutes, s.duration_minutes)) "
    "FROM booking_services bs JOIN services s ON bs.service_id = s.id "
    "WHERE bs.booking_id = b.id), 0) FROM bookings b WHERE b.id = $1";

}  // namespace

void CheckWithinOpeningHours(db::Tx& tx, const std::string& bookingID, const SlotSettings& slots) {
  std::string failure =
      logger::Sprintf("Failed to check the opening hours for booking %s", bookingID.c_str());
  auto [start, duration] = http::OrFailInternal(failure, [&] {
    pqxx::row row = tx.Exec1(kSelectStartAndMinutes, bookingID);
    return std::pair{Micros{microseconds(row[0].as<int64_t>())},
                     BookingDuration(minutes(row[1].as<int64_t>()))};
  });
  // The start's own date, and the day before in case a wall time moved over midnight.
  auto local = slots.zone->to_local(floor<seconds>(start));
  date::sys_days day{date::floor<date::days>(local).time_since_epoch()};
  OpeningHours hours = http::OrFailInternal(failure, [&] {
    return ReadOpeningHours(
        tx.Exec(kSelectOpeningHours, FormatDay(day - date::days(1)), FormatDay(day)));
  });
  for (date::sys_days date : {day - date::days(1), day}) {
    std::vector<Micros> starts =
        CandidateStarts(hours.On(date), date, slots.zone, slots.interval, duration);
    if (std::binary_search(starts.begin(), starts.end(), start)) return;
  }
  http::Fail(409, "Time slot not available");
}

}  // namespace bookings
