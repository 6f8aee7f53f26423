/*
 * Runs one statement in the caller's transaction, bound to the booking's id, and ignores how many
 * rows it changed.
 */
#include "backend/handlers/bookings/store/notifications_sql.h"
#include "backend/handlers/notifications/notifications.h"

namespace notifications {

void AcknowledgePendingBookingNotification(db::Tx& tx, const std::string& bookingID) {
  tx.Exec(bookings::sql::kAcknowledgePending, bookingID);
}

}  // namespace notifications
