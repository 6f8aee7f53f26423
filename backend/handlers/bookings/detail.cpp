// GET /api/bookings/{id}: one of the caller's bookings with its service lines,
// payments and the amounts worked out from them.
#include "backend/handlers/bookings/detail.h"

#include "backend/db/pool.h"
#include "backend/handlers/bookings/bookings.h"
#include "backend/handlers/bookings/records.h"
#include "backend/handlers/bookings/store/bookings_store.h"
#include "backend/mw/auth.h"

namespace bookings {

void FillBookingDetail(db::ConnectionPool& pool, const context::Context& ctx, Booking& booking) {
  booking.services = store::DetailServiceLines(pool, ctx, booking.id);
  booking.payments = store::DetailPayments(pool, ctx, booking.id);
  SetAmountsFromLines(booking);
}

void GetBookingHandler::operator()(http::ResponseWriter& w, http::Request& r) const {
  const std::string id = r.PathValue("id");
  const std::string userId = mw::UserID(r);

  std::optional<Booking> found = store::FindOwnBooking(*DB, r.Ctx(), id, userId);
  if (!found) http::Fail(404, "Booking not found or access denied");
  FillBookingDetail(*DB, r.Ctx(), *found);
  http::WriteJSONValue(w, *found, 200);
}

}  // namespace bookings
