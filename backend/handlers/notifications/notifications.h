#pragma once
// Notifications for the studio's administrators: raised inside the transaction
// of the request that causes them, and the acknowledgement of a booking's
// "pending_booking" notification once its customer withdraws it or the studio
// confirms it. Both throw what their statement throws; the caller's
// transaction is then aborted.
#include <string>
#include <string_view>

#include "backend/db/tx.h"

namespace notifications {

// Reasons, labels of the admin_notification_reason type.
inline constexpr std::string_view kPendingBooking = "pending_booking";
inline constexpr std::string_view kCancelledBooking = "cancelled_booking";
inline constexpr std::string_view kLateCancellation = "late_cancellation";

// Inserts an open notification for the booking and its customer.
void Raise(db::Tx& tx, std::string_view reason, const std::string& bookingID,
           const std::string& userID);

// Marks the booking's open "pending_booking" notifications acknowledged, in tx,
// so a rollback leaves them open; nothing open is no failure.
void AcknowledgePendingBookingNotification(db::Tx& tx, const std::string& bookingID);

}  // namespace notifications
