// DELETE /api/bookings/{id}: a customer withdraws one of their bookings. Without
// payments the booking is removed; with payments it is cancelled with a reason,
// and a confirmed booking cancelled close to its start escalates.
#include "backend/db/pool.h"
#include "backend/handlers/bookings/advance_notice.h"
#include "backend/handlers/bookings/bookings.h"
#include "backend/handlers/bookings/requests.h"
#include "backend/handlers/bookings/steps.h"
#include "backend/handlers/bookings/store/bookings_store.h"
#include "backend/handlers/notifications/notifications.h"
#include "backend/mw/auth.h"

namespace bookings {
namespace {

constexpr std::string_view kNotFoundOrDenied = "Booking not found or access denied";

// The booking being withdrawn and the caller, who must own it.
struct Withdrawal {
  std::string id;
  std::string userID;
};

std::string lockStatus(db::Tx& tx, const Withdrawal& booking) {
  std::optional<std::string> status = store::LockOwnBookingStatus(tx, booking.id, booking.userID);
  if (!status) http::Fail(404, kNotFoundOrDenied);
  return *status;
}

void removeBooking(db::Tx& tx, const Withdrawal& booking) {
  std::string status = lockStatus(tx, booking);
  store::AcknowledgePending(tx, booking.id);
  if (status != "pending") {
    store::RaiseNotification(tx, notifications::kCancelledBooking, booking.id, booking.userID);
  }
  if (!store::DeleteOwnBooking(tx, booking.id, booking.userID)) {
    http::Fail(404, kNotFoundOrDenied);
  }
}

// What cancelling a confirmed booking adds close to its start. A failed
// statement ends the request: the transaction can't go on after it.
void escalateLateCancellation(db::Tx& tx, const Withdrawal& booking) {
  timeutil::Nanos start = store::LateCancellationStart(tx, booking.id);
  switch (LateCancellationFor(start, Now())) {
    case LateCancellation::Penalty:
      store::ApplyLateCancellationPenalty(tx, booking.id, booking.userID);
      break;
    case LateCancellation::Notice:
      store::RaiseLateCancellation(tx, booking.id, booking.userID);
      break;
    case LateCancellation::None:
      break;
  }
}

void cancelBooking(db::Tx& tx, const Withdrawal& booking, const std::string& reason) {
  std::string prior = lockStatus(tx, booking);
  if (!store::SetOwnBookingStatus(tx, booking.id, booking.userID, reason)) {
    http::Fail(404, kNotFoundOrDenied);
  }
  store::AcknowledgePending(tx, booking.id);
  if (prior != "confirmed") return;
  escalateLateCancellation(tx, booking);
  store::RaiseNotification(tx, notifications::kCancelledBooking, booking.id, booking.userID);
}

void replyWithdrawn(http::ResponseWriter& w, const Withdrawal& booking, std::string_view message,
                    const std::string* status) {
  http::JsonWriter json;
  json.BeginObject().Member("id", booking.id).Member("message", message);
  if (status) json.Member("status", *status);
  json.EndObject();
  http::WriteJSON(w, json, 200);
}

}  // namespace

void DeleteBookingHandler::operator()(http::ResponseWriter& w, http::Request& r) const {
  Withdrawal booking{r.PathValue("id"), mw::UserID(r)};

  const int64_t payments = store::CountPayments(*DB, r.Ctx(), booking.id, booking.userID);
  if (payments == 0) {
    InTransaction(*DB, r.Ctx(), [&](db::Tx& tx) { removeBooking(tx, booking); });
    return replyWithdrawn(w, booking, "Booking deleted successfully", nullptr);
  }

  auto request = DecodeBody(r, ParseDeleteBookingRequest);
  if (!IsCancellationReason(request.reason)) http::Fail(400, "Invalid reason");
  InTransaction(*DB, r.Ctx(), [&](db::Tx& tx) { cancelBooking(tx, booking, request.reason); });
  replyWithdrawn(w, booking, "Booking cancelled successfully", &request.reason);
}

}  // namespace bookings
