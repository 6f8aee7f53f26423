#include "backend/handlers/bookings/capacity.h"

#include "backend/http/status_error.h"
#include "backend/logger/logger.h"

namespace bookings {
namespace {

// The first key of every day lock, so that they meet no other advisory lock.
constexpr int kDayLockSpace = 0x626b6364;

}  // namespace

// The span of booking b, as "start, end"; the duration as the calendar export works it out.
const std::string kBookingSpanSQL =
    "b.start_time, b.start_time + interval '1 minute' * "
    "COALESCE((SELECT SUM(COALESCE(bs.override_duration_minutes, s.duration_minutes)) "
    "FROM booking_services bs JOIN services s ON bs.service_id = s.id "
    "WHERE bs.booking_id = b.id), 60)";
const std::string kOccupiesSQL =
    "b.status NOT IN ('client_cancelled', 'we_cancelled', 're-schedule', 'no_show')";

namespace {

// The written booking's span (s, e) when it occupies any time; no row otherwise.
const std::string kWrittenSpan = "WITH written AS (SELECT s, e FROM (SELECT " + kBookingSpanSQL +
                                 " FROM bookings b WHERE b.id = $1 AND " + kOccupiesSQL +
                                 ") AS span (s, e) WHERE e > s) ";

// Locks every UTC day that [s, e) touches, in order. The check that follows
// looks costly to the planner (it can't tell how few bookings start near the
// written one), so PostgreSQL would compile it to machine code first, which
// takes far longer than running it: JIT is turned off for the transaction.
const std::string kLockDays = kWrittenSpan +
                              "SELECT set_config('jit', 'off', true), (SELECT COUNT(*) FROM ("
                              "SELECT pg_advisory_xact_lock($2, day) FROM written, "
                              "generate_series(floor(extract(epoch FROM s) / 86400)::int, "
                              "ceil(extract(epoch FROM e) / 86400)::int - 1) AS day) AS locked)";

// Occupation only rises where a booking starts, so its highest over the
// written span is at the span's start or at a start inside it. The written
// booking is among the nearby ones.
const std::string kHighestOccupation =
    kWrittenSpan + ", nearby AS (SELECT near.s, near.e FROM written, LATERAL (SELECT " +
    kBookingSpanSQL +
    " FROM bookings b WHERE b.start_time >= written.s - interval '24 hours' "
    "AND b.start_time < written.e AND " +
    kOccupiesSQL +
    ") AS near (s, e)) "
    "SELECT COALESCE(MAX((SELECT COUNT(*) FROM nearby o "
    "WHERE o.s <= instant AND instant < o.e)), 0) "
    "FROM (SELECT GREATEST(nearby.s, written.s) AS instant FROM nearby, written "
    "WHERE nearby.e > written.s) AS starts";

}  // namespace

void CheckCapacity(db::Tx& tx, const std::string& bookingID, long capacity) {
  long highest = http::OrFailInternal(
      logger::Sprintf("Failed to check the capacity for booking %s", bookingID.c_str()), [&] {
        tx.Exec(kLockDays, bookingID, kDayLockSpace);
        return tx.Exec1(kHighestOccupation, bookingID)[0].as<long>();
      });
  if (highest > capacity) http::Fail(409, "Time slot not available");
}

}  // namespace bookings
