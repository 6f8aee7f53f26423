// PUT /api/admin/bookings/{id}/status: the studio confirms, completes or
// cancels a booking. The booking's row is locked before its status is read, so
// of two administrators changing it at once the second waits, then judges its
// change against the first one's result: no change is lost.
#include "backend/handlers/bookings/bookings.h"
#include "backend/handlers/bookings/detail.h"
#include "backend/handlers/bookings/steps.h"
#include "backend/handlers/bookings/store/bookings_store.h"
#include "backend/handlers/bookings/studio_requests.h"
#include "backend/handlers/bookings/transitions.h"

namespace bookings {

void SetBookingStatusHandler::operator()(http::ResponseWriter& w, http::Request& r) const {
  const std::string id = r.PathValue("id");
  const std::string wanted = ParseStatusChange(r.ReadBody());

  Booking booking;
  InTransaction(*DB, r.Ctx(), [&](db::Tx& tx) {
    std::optional<std::string> current = store::LockBookingStatus(tx, id);
    if (!current) http::Fail(404, "Booking not found");
    if (!IsAllowedTransition(*current, wanted)) http::Fail(409, "Invalid status transition");
    booking = store::SetBookingStatus(tx, id, wanted);
    if (wanted == "confirmed") store::AcknowledgePending(tx, id);
  });
  FillBookingDetail(*DB, r.Ctx(), booking);
  http::WriteJSONValue(w, booking, 200);
}

}  // namespace bookings
