#pragma once
// Notifications for the studio's administrators: raised inside the transaction
// of the request that causes them, and the acknowledgement of a booking's
// "pending_booking" notification once its customer withdraws it.
#include <exception>
#include <optional>
#include <pqxx/pqxx>
#include <string>
#include <string_view>
#include <vector>

#include "backend/db/tx.h"

namespace notifications {

// Reasons, labels of the admin_notification_reason type.
inline constexpr std::string_view kPendingBooking = "pending_booking";
inline constexpr std::string_view kCancelledBooking = "cancelled_booking";
inline constexpr std::string_view kLateCancellation = "late_cancellation";

// Inserts an open notification for the booking and its customer. Throws what
// the statement throws; the caller's transaction is then aborted.
void Raise(db::Tx& tx, std::string_view reason, const std::string& bookingID,
           const std::string& userID);

// A transaction as a caller hands it over. What the handle can do is asked of
// it at run time, so acknowledgement can be given handles that can't run
// statements (it then leaves the notification open).
class TxHandle {
 public:
  virtual ~TxHandle() = default;
};

// What acknowledgement needs of a handle: one statement with its parameters
// bound as $1, $2, ... (nullopt binds NULL), run inside the handle's transaction.
class Execer {
 public:
  virtual ~Execer() = default;
  virtual pqxx::result Exec(const std::string& sql,
                            const std::vector<std::optional<std::string>>& args) = 0;
};

// A libpqxx transaction as a handle that offers Execer.
class Transaction final : public TxHandle, public Execer {
 public:
  explicit Transaction(db::Tx& tx) : tx_(tx) {}
  pqxx::result Exec(const std::string& sql,
                    const std::vector<std::optional<std::string>>& args) override;

 private:
  db::Tx& tx_;
};

// Marks the booking's open "pending_booking" notifications acknowledged, in the
// handle's transaction, so a rollback leaves them open. Returns null on success,
// also when nothing was open or the handle offers no Execer (a warning is logged
// then); otherwise the statement's error, after logging it.
std::exception_ptr AcknowledgePendingBookingNotification(TxHandle& tx,
                                                         const std::string& bookingID);

}  // namespace notifications
