#include "backend/handlers/notifications/notifications.h"

namespace notifications {
namespace {

constexpr const char* kInsertNotification =
    "INSERT INTO admin_notifications (reason, booking_id, user_id) VALUES ($1, $2, $3)";

}  // namespace

void Raise(db::Tx& tx, std::string_view reason, const std::string& bookingID,
           const std::string& userID) {
  tx.Exec(kInsertNotification, std::string(reason), bookingID, userID);
}

}  // namespace notifications
