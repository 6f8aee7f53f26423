// PUT /api/bookings/{id}: a customer moves one of their bookings to another start time.
#include "backend/db/pool.h"
#include "backend/handlers/bookings/booking_row.h"
#include "backend/handlers/bookings/bookings.h"
#include "backend/handlers/bookings/requests.h"
#include "backend/handlers/bookings/steps.h"
#include "backend/internal/validators/validators.h"
#include "backend/mw/auth.h"

namespace bookings {
namespace {

// One statement: no notice rule, no status condition; the later of two moves wins.
constexpr const char* kMoveBooking =
    "UPDATE bookings SET start_time = $1, updated_at = NOW() WHERE id = $2 AND user_id = $3 "
    "RETURNING id, user_id, start_time, status, notes, created_at, updated_at, created_by";

}  // namespace

void EditBookingHandler(http::ResponseWriter& w, http::Request& r) {
  std::string id = r.PathValue("id");
  if (!validators::IsValidID(id)) return http::Error(w, 404, "Booking not found");
  auto userID = mw::RequireUser(w, r);
  if (!userID) return;
  auto request = DecodeBody(w, r, ParseEditBookingRequest);
  if (!request) return;
  if (auto failure = CheckStartTime(request->startTime, Now())) return failure->Send(w);

  std::optional<Booking> booking;
  try {
    pqxx::result rows = db::DB->Query(
        kMoveBooking, timeutil::FormatForPostgres(request->startTime->instant), id, *userID);
    if (!rows.empty()) booking = ReadReturnedBooking(rows[0]);
  } catch (const std::exception& e) {
    logger::Printf("Failed to update booking %s for user %s: %s", id.c_str(), userID->c_str(),
                   e.what());
    return http::Error(w, 500, http::kInternalServerError);
  }
  if (!booking) return http::Error(w, 404, "Booking not found or access denied");
  http::WriteJSONValue(w, *booking, 200);
}

}  // namespace bookings
