// PUT /api/bookings/{id}: a customer moves one of their bookings to another start time.
#include "backend/db/pool.h"
#include "backend/handlers/bookings/booking_row.h"
#include "backend/handlers/bookings/bookings.h"
#include "backend/handlers/bookings/capacity.h"
#include "backend/handlers/bookings/opening_hours_rule.h"
#include "backend/handlers/bookings/requests.h"
#include "backend/handlers/bookings/steps.h"
#include "backend/logger/logger.h"
#include "backend/mw/auth.h"

namespace bookings {
namespace {

// One statement: no notice rule, no status condition; the later of two moves wins.
constexpr const char* kMoveBooking =
    "UPDATE bookings SET start_time = $1, updated_at = NOW() WHERE id = $2 AND user_id = $3 "
    "RETURNING id, user_id, start_time, status, notes, created_at, updated_at, created_by";

}  // namespace

void EditBookingHandler::operator()(http::ResponseWriter& w, http::Request& r) const {
  std::string id = r.PathValue("id");
  std::string userID = mw::UserID(r);
  auto request = DecodeBody(r, ParseEditBookingRequest);
  CheckStartTime(request.startTime, Now());

  std::string start = timeutil::FormatForPostgres(request.startTime->instant);
  // The moved booking, or nullopt when the caller has no booking of that id.
  auto move = [&](const auto& run) {
    return http::OrFailInternal(
        logger::Sprintf("Failed to update booking %s for user %s", id.c_str(), userID.c_str()),
        [&]() -> std::optional<Booking> {
          pqxx::result rows = run(kMoveBooking, start, id, userID);
          if (rows.empty()) return std::nullopt;
          return ReadReturnedBooking(rows[0]);
        });
  };
  constexpr std::string_view kNotFound = "Booking not found or access denied";

  std::optional<Booking> booking;
  if (!capacity && !slots.withinOpeningHours) {
    booking = move([&](const auto&... args) { return DB->Query(r.Ctx(), args...); });
    if (!booking) http::Fail(404, kNotFound);
    return http::WriteJSONValue(w, *booking, 200);
  }
  // The move and its checks are one transaction, so a refused move leaves the
  // booking where it was.
  InTransaction(*DB, r.Ctx(), [&](db::Tx& tx) {
    booking = move([&](const auto&... args) { return tx.Exec(args...); });
    if (!booking) http::Fail(404, kNotFound);
    if (slots.withinOpeningHours) CheckWithinOpeningHours(tx, booking->id, slots);
    if (capacity) CheckCapacity(tx, booking->id, *capacity);
  });
  http::WriteJSONValue(w, *booking, 200);
}

}  // namespace bookings
