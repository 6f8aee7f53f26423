/*
 * Runs one insert in the caller's transaction, binding the reason, booking and user in the order
 * of the statement's placeholders.
 */
#include "backend/handlers/bookings/store/notifications_sql.h"
#include "backend/handlers/notifications/notifications.h"

namespace notifications {

void Raise(db::Tx& tx, std::string_view reason, const std::string& bookingID,
           const std::string& userID) {
  tx.Exec(bookings::sql::kInsertNotification, std::string(reason), bookingID, userID);
}

}  // namespace notifications
