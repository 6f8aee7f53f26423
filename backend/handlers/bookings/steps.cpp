#include "backend/handlers/bookings/steps.h"

#include "backend/handlers/notifications/notifications.h"
#include "backend/logger/logger.h"

namespace bookings {

void CheckStartTime(const std::optional<timeutil::Time>& start, timeutil::Nanos now) {
  if (!start) http::Fail(400, "Start time is required");
  if (start->instant < now) http::Fail(400, "Start time cannot be in the past");
}

void RaiseNotification(db::Tx& tx, std::string_view reason, const std::string& bookingID,
                       const std::string& userID) {
  http::OrFailInternal(
      logger::Sprintf("Failed to create admin notification for booking %s", bookingID.c_str()),
      [&] { notifications::Raise(tx, reason, bookingID, userID); });
}

void InTransaction(db::ConnectionPool& pool, const context::Context& ctx,
                   const std::function<void(db::Tx&)>& work) {
  bool begun = false;
  bool committing = false;
  try {
    pool.Transaction(ctx, [&](db::Tx& tx) {
      begun = true;
      committing = false;
      work(tx);
      committing = true;
      tx.Commit();
    });
  } catch (const http::StatusError&) {
    throw;
  } catch (const std::exception& e) {
    if (!begun) http::FailInternal(logger::Sprintf("Failed to start transaction: %s", e.what()));
    if (!committing) {
      http::FailInternal(logger::Sprintf("Failed to complete transaction: %s", e.what()));
    }
    http::Fail(500, http::kInternalServerError);
  }
}

}  // namespace bookings
