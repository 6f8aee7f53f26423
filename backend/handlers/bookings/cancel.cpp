// DELETE /api/bookings/{id}: a customer withdraws one of their bookings. Without
// payments the booking is removed; with payments it is cancelled with a reason,
// and a confirmed booking cancelled close to its start escalates.
#include "backend/db/pool.h"
#include "backend/db/read.h"
#include "backend/handlers/bookings/advance_notice.h"
#include "backend/handlers/bookings/bookings.h"
#include "backend/handlers/bookings/requests.h"
#include "backend/handlers/bookings/steps.h"
#include "backend/handlers/notifications/notifications.h"
#include "backend/logger/logger.h"
#include "backend/mw/auth.h"

namespace bookings {
namespace {

constexpr const char* kCountPayments = "SELECT COUNT(*) FROM payments WHERE booking_id = $1";
// The lock makes overlapping withdrawals of one booking take turns, so a second
// one sees the status the first left and escalates nothing again.
constexpr const char* kLockBookingStatus =
    "SELECT status FROM bookings WHERE id = $1 AND user_id = $2 FOR UPDATE";
constexpr const char* kDeleteBooking = "DELETE FROM bookings WHERE id = $1 AND user_id = $2";
constexpr const char* kSetStatus =
    "UPDATE bookings SET status = $1, updated_at = NOW() WHERE id = $2 AND user_id = $3";
constexpr const char* kSelectStartTime = "SELECT start_time FROM bookings WHERE id = $1";
constexpr const char* kRaiseDepositsRequired =
    "UPDATE users SET deposits_required = deposits_required + 3 WHERE id = $1";
constexpr const char* kMarkNoShow = "UPDATE bookings SET status = 'no_show' WHERE id = $1";

constexpr std::string_view kNotFoundOrDenied = "Booking not found or access denied";

// The booking being withdrawn and the caller, who must own it.
struct Withdrawal {
  std::string id;
  std::string userID;
};

std::string lockStatus(db::Tx& tx, const Withdrawal& booking) {
  auto status = http::OrFailInternal(
      logger::Sprintf("Failed to get booking status %s", booking.id.c_str()),
      [&]() -> std::optional<std::string> {
        pqxx::result rows = tx.Exec(kLockBookingStatus, booking.id, booking.userID);
        if (rows.empty()) return std::nullopt;
        return rows[0][0].as<std::string>();
      });
  if (!status) http::Fail(404, kNotFoundOrDenied);
  return *status;
}

// The acknowledgement keeps its own error convention; it has logged the cause.
void acknowledgePending(db::Tx& tx, const Withdrawal& booking) {
  notifications::Transaction handle(tx);
  if (notifications::AcknowledgePendingBookingNotification(handle, booking.id)) {
    http::Fail(500, http::kInternalServerError);
  }
}

void removeBooking(db::Tx& tx, const Withdrawal& booking) {
  std::string status = lockStatus(tx, booking);
  acknowledgePending(tx, booking);
  if (status != "pending") {
    RaiseNotification(tx, notifications::kCancelledBooking, booking.id, booking.userID);
  }
  pqxx::result deleted =
      http::OrFail(500, "Failed to delete booking",
                   logger::Sprintf("Failed to delete booking %s for user %s", booking.id.c_str(),
                                   booking.userID.c_str()),
                   [&] { return tx.Exec(kDeleteBooking, booking.id, booking.userID); });
  if (deleted.affected_rows() == 0) http::Fail(404, kNotFoundOrDenied);
}

// What cancelling a confirmed booking adds close to its start. A failed
// statement ends the request: the transaction can't go on after it.
void escalateLateCancellation(db::Tx& tx, const Withdrawal& booking) {
  http::OrFailInternal(
      logger::Sprintf("Failed to apply late cancellation to booking %s", booking.id.c_str()), [&] {
        timeutil::Nanos start = db::ReadTime(tx.Exec1(kSelectStartTime, booking.id)[0]).instant;
        switch (LateCancellationFor(start, Now())) {
          case LateCancellation::Penalty:
            tx.Exec(kRaiseDepositsRequired, booking.userID);
            tx.Exec(kMarkNoShow, booking.id);
            break;
          case LateCancellation::Notice:
            notifications::Raise(tx, notifications::kLateCancellation, booking.id, booking.userID);
            break;
          case LateCancellation::None:
            break;
        }
      });
}

void cancelBooking(db::Tx& tx, const Withdrawal& booking, const std::string& reason) {
  std::string prior = lockStatus(tx, booking);
  pqxx::result updated =
      http::OrFailInternal(logger::Sprintf("Failed to cancel booking %s for user %s",
                                           booking.id.c_str(), booking.userID.c_str()),
                           [&] { return tx.Exec(kSetStatus, reason, booking.id, booking.userID); });
  if (updated.affected_rows() == 0) http::Fail(404, kNotFoundOrDenied);
  acknowledgePending(tx, booking);
  if (prior != "confirmed") return;
  escalateLateCancellation(tx, booking);
  RaiseNotification(tx, notifications::kCancelledBooking, booking.id, booking.userID);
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

  long payments = http::OrFailInternal(
      logger::Sprintf("Failed to check booking %s for user %s", booking.id.c_str(),
                      booking.userID.c_str()),
      [&] { return DB->Query(r.Ctx(), kCountPayments, booking.id)[0][0].as<long>(); });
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
