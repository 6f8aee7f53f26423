#pragma once
// The statements of the administrators' notifications that the requests raise
// and acknowledge inside their own transactions.

namespace bookings::sql {

inline constexpr const char* kInsertNotification =
    "INSERT INTO admin_notifications (reason, booking_id, user_id) VALUES ($1, $2, $3)";
// The IS NULL condition keeps the time of an earlier acknowledgement.
inline constexpr const char* kAcknowledgePending =
    "UPDATE admin_notifications SET acknowledged_at = NOW() "
    "WHERE booking_id = $1 AND reason = 'pending_booking' AND acknowledged_at IS NULL";

}  // namespace bookings::sql
