// PUT /api/bookings/{id}: a customer moves one of their bookings to another start time.
#include "backend/db/pool.h"
#include "backend/handlers/bookings/bookings.h"
#include "backend/handlers/bookings/capacity.h"
#include "backend/handlers/bookings/opening_hours_rule.h"
#include "backend/handlers/bookings/requests.h"
#include "backend/handlers/bookings/steps.h"
#include "backend/handlers/bookings/store/bookings_store.h"
#include "backend/mw/auth.h"

namespace bookings {
namespace {

constexpr std::string_view kNotFound = "Booking not found or access denied";

}  // namespace

void EditBookingHandler::operator()(http::ResponseWriter& w, http::Request& r) const {
  std::string id = r.PathValue("id");
  std::string userID = mw::UserID(r);
  auto request = DecodeBody(r, ParseEditBookingRequest);
  CheckStartTime(request.startTime, Now());
  const timeutil::Nanos start = request.startTime->instant;

  std::optional<Booking> booking;
  if (!capacity && !slots.withinOpeningHours) {
    booking = store::MoveOwnBooking(*DB, r.Ctx(), id, userID, start);
    if (!booking) http::Fail(404, kNotFound);
    return http::WriteJSONValue(w, *booking, 200);
  }
  // The move and its checks are one transaction, so a refused move leaves the
  // booking where it was.
  InTransaction(*DB, r.Ctx(), [&](db::Tx& tx) {
    booking = store::MoveOwnBooking(tx, id, userID, start);
    if (!booking) http::Fail(404, kNotFound);
    if (slots.withinOpeningHours) CheckWithinOpeningHours(tx, booking->id, slots);
    if (capacity) CheckCapacity(tx, booking->id, *capacity);
  });
  http::WriteJSONValue(w, *booking, 200);
}

}  // namespace bookings
