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
#include "backend/internal/validators/validators.h"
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

constexpr Failure kNotFoundOrDenied{404, "Booking not found or access denied"};
constexpr Failure kDeleteFailed{500, "Failed to delete booking"};

// The booking being withdrawn and the caller, who must own it.
struct Withdrawal {
  std::string id;
  std::string userID;
};

std::optional<Failure> lockStatus(pqxx::work& tx, const Withdrawal& booking, std::string& status) {
  try {
    pqxx::result rows = tx.exec_params(kLockBookingStatus, booking.id, booking.userID);
    if (rows.empty()) return kNotFoundOrDenied;
    status = rows[0][0].as<std::string>();
  } catch (const std::exception& e) {
    logger::Printf("Failed to get booking status %s: %s", booking.id.c_str(), e.what());
    return kInternalError;
  }
  return std::nullopt;
}

std::optional<Failure> acknowledgePending(pqxx::work& tx, const Withdrawal& booking) {
  notifications::Transaction handle(tx);
  if (notifications::AcknowledgePendingBookingNotification(handle, booking.id)) {
    return kInternalError;
  }
  return std::nullopt;
}

std::optional<Failure> removeBooking(pqxx::work& tx, const Withdrawal& booking) {
  std::string status;
  if (auto failure = lockStatus(tx, booking, status)) return failure;
  if (auto failure = acknowledgePending(tx, booking)) return failure;
  if (status != "pending") {
    auto failure =
        RaiseNotification(tx, notifications::kCancelledBooking, booking.id, booking.userID);
    if (failure) return failure;
  }
  pqxx::result deleted;
  try {
    deleted = tx.exec_params(kDeleteBooking, booking.id, booking.userID);
  } catch (const std::exception& e) {
    logger::Printf("Failed to delete booking %s for user %s: %s", booking.id.c_str(),
                   booking.userID.c_str(), e.what());
    return kDeleteFailed;
  }
  if (deleted.affected_rows() == 0) return kNotFoundOrDenied;
  return std::nullopt;
}

// What cancelling a confirmed booking adds close to its start. A failed
// statement ends the request: the transaction can't go on after it.
std::optional<Failure> escalateLateCancellation(pqxx::work& tx, const Withdrawal& booking) {
  try {
    timeutil::Nanos start = db::ReadTime(tx.exec_params1(kSelectStartTime, booking.id)[0]).instant;
    switch (LateCancellationFor(start, Now())) {
      case LateCancellation::Penalty:
        tx.exec_params(kRaiseDepositsRequired, booking.userID);
        tx.exec_params(kMarkNoShow, booking.id);
        break;
      case LateCancellation::Notice:
        notifications::Raise(tx, notifications::kLateCancellation, booking.id, booking.userID);
        break;
      case LateCancellation::None:
        break;
    }
  } catch (const std::exception& e) {
    logger::Printf("Failed to apply late cancellation to booking %s: %s", booking.id.c_str(),
                   e.what());
    return kInternalError;
  }
  return std::nullopt;
}

std::optional<Failure> cancelBooking(pqxx::work& tx, const Withdrawal& booking,
                                     const std::string& reason) {
  std::string prior;
  if (auto failure = lockStatus(tx, booking, prior)) return failure;
  pqxx::result updated;
  try {
    updated = tx.exec_params(kSetStatus, reason, booking.id, booking.userID);
  } catch (const std::exception& e) {
    logger::Printf("Failed to cancel booking %s for user %s: %s", booking.id.c_str(),
                   booking.userID.c_str(), e.what());
    return kInternalError;
  }
  if (updated.affected_rows() == 0) return kNotFoundOrDenied;
  if (auto failure = acknowledgePending(tx, booking)) return failure;
  if (prior != "confirmed") return std::nullopt;
  if (auto failure = escalateLateCancellation(tx, booking)) return failure;
  return RaiseNotification(tx, notifications::kCancelledBooking, booking.id, booking.userID);
}

void removeHandler(http::ResponseWriter& w, const Withdrawal& booking) {
  auto failure = InTransaction([&](pqxx::work& tx) { return removeBooking(tx, booking); });
  if (failure) return failure->Send(w);
  http::JsonWriter json;
  json.BeginObject()
      .Member("id", booking.id)
      .Member("message", "Booking deleted successfully")
      .EndObject();
  http::WriteJSON(w, json, 200);
}

void cancelHandler(http::ResponseWriter& w, http::Request& r, const Withdrawal& booking) {
  auto request = DecodeBody(w, r, ParseDeleteBookingRequest);
  if (!request) return;
  if (!IsCancellationReason(request->reason)) return http::Error(w, 400, "Invalid reason");
  auto failure =
      InTransaction([&](pqxx::work& tx) { return cancelBooking(tx, booking, request->reason); });
  if (failure) return failure->Send(w);
  http::JsonWriter json;
  json.BeginObject()
      .Member("id", booking.id)
      .Member("message", "Booking cancelled successfully")
      .Member("status", request->reason)
      .EndObject();
  http::WriteJSON(w, json, 200);
}

}  // namespace

void DeleteBookingHandler(http::ResponseWriter& w, http::Request& r) {
  std::string id = r.PathValue("id");
  if (!validators::IsValidID(id)) return http::Error(w, 404, "Booking not found");
  auto userID = mw::RequireUser(w, r);
  if (!userID) return;
  Withdrawal booking{id, *userID};

  long payments = 0;
  try {
    payments = db::DB->Query(kCountPayments, id)[0][0].as<long>();
  } catch (const std::exception& e) {
    logger::Printf("Failed to check booking %s for user %s: %s", id.c_str(), userID->c_str(),
                   e.what());
    return http::Error(w, 500, http::kInternalServerError);
  }
  if (payments == 0) return removeHandler(w, booking);
  cancelHandler(w, r, booking);
}

}  // namespace bookings
