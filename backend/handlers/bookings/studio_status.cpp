// PUT /api/admin/bookings/{id}/status: the studio confirms, completes or
// cancels a booking. The booking's row is locked before its status is read, so
// of two administrators changing it at once the second waits, then judges its
// change against the first one's result: no change is lost.
#include "backend/handlers/bookings/booking_row.h"
#include "backend/handlers/bookings/bookings.h"
#include "backend/handlers/bookings/detail.h"
#include "backend/handlers/bookings/steps.h"
#include "backend/handlers/bookings/studio_requests.h"
#include "backend/handlers/bookings/transitions.h"
#include "backend/handlers/notifications/notifications.h"
#include "backend/logger/logger.h"

namespace bookings {
namespace {

constexpr const char* kLockBookingStatus = "SELECT status FROM bookings WHERE id = $1 FOR UPDATE";
constexpr const char* kSetBookingStatus =
    "UPDATE bookings SET status = $2::booking_status, updated_at = now() WHERE id = $1 "
    "RETURNING id, user_id, start_time, status, notes, created_at, updated_at, created_by";

}  // namespace

void SetBookingStatusHandler::operator()(http::ResponseWriter& w, http::Request& r) const {
  const std::string id = r.PathValue("id");
  const std::string wanted = ParseStatusChange(r.ReadBody());

  Booking booking;
  InTransaction(*DB, r.Ctx(), [&](db::Tx& tx) {
    pqxx::result current =
        http::OrFailInternal(logger::Sprintf("Failed to lock booking %s", id.c_str()),
                             [&] { return tx.Exec(kLockBookingStatus, id); });
    if (current.empty()) http::Fail(404, "Booking not found");
    if (!IsAllowedTransition(current[0][0].as<std::string>(), wanted)) {
      http::Fail(409, "Invalid status transition");
    }
    booking = http::OrFailInternal(
        logger::Sprintf("Failed to set the status of booking %s", id.c_str()),
        [&] { return ReadReturnedBooking(tx.Exec1(kSetBookingStatus, id, wanted)); });
    if (wanted != "confirmed") return;
    notifications::Transaction handle(tx);
    if (std::exception_ptr failure =
            notifications::AcknowledgePendingBookingNotification(handle, id)) {
      std::rethrow_exception(failure);
    }
  });
  FillBookingDetail(*DB, r.Ctx(), booking);
  http::WriteJSONValue(w, booking, 200);
}

}  // namespace bookings
