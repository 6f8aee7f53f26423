#include "backend/handlers/notifications/notifications.h"
#include "backend/logger/logger.h"

namespace notifications {
namespace {

// The IS NULL condition keeps the time of an earlier acknowledgement.
constexpr const char* kAcknowledgePending =
    "UPDATE admin_notifications SET acknowledged_at = NOW() "
    "WHERE booking_id = $1 AND reason = 'pending_booking' AND acknowledged_at IS NULL";

}  // namespace

pqxx::result Transaction::Exec(const std::string& sql,
                               const std::vector<std::optional<std::string>>& args) {
  return tx_.Exec(sql, pqxx::prepare::make_dynamic_params(args));
}

std::exception_ptr AcknowledgePendingBookingNotification(TxHandle& tx,
                                                         const std::string& bookingID) {
  auto* execer = dynamic_cast<Execer*>(&tx);
  if (!execer) {
    logger::Printf(
        "Warning: cannot acknowledge notification - tx does not satisfy Execer interface for "
        "booking %s",
        bookingID.c_str());
    return nullptr;
  }
  try {
    execer->Exec(kAcknowledgePending, {bookingID});
  } catch (const std::exception& e) {
    logger::Printf("Failed to acknowledge pending booking notification for %s: %s",
                   bookingID.c_str(), e.what());
    return std::current_exception();
  }
  return nullptr;
}

}  // namespace notifications
