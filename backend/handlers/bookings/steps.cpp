#include "backend/handlers/bookings/steps.h"

#include "backend/db/pool.h"
#include "backend/handlers/notifications/notifications.h"

namespace bookings {

std::optional<Failure> CheckStartTime(const std::optional<timeutil::Time>& start,
                                      timeutil::Nanos now) {
  if (!start) return Failure{400, "Start time is required"};
  if (start->instant < now) return Failure{400, "Start time cannot be in the past"};
  return std::nullopt;
}

std::optional<Failure> RaiseNotification(pqxx::work& tx, std::string_view reason,
                                         const std::string& bookingID, const std::string& userID) {
  try {
    notifications::Raise(tx, reason, bookingID, userID);
  } catch (const std::exception& e) {
    logger::Printf("Failed to create admin notification for booking %s: %s", bookingID.c_str(),
                   e.what());
    return kInternalError;
  }
  return std::nullopt;
}

std::optional<Failure> InTransaction(
    const std::function<std::optional<Failure>(pqxx::work&)>& work) {
  bool begun = false;
  bool committing = false;
  std::optional<Failure> failure;
  try {
    db::DB->Transaction([&](pqxx::work& tx) {
      begun = true;
      committing = false;
      failure = work(tx);
      if (failure) return;
      committing = true;
      tx.commit();
    });
  } catch (const std::exception& e) {
    if (!begun) {
      logger::Printf("Failed to start transaction: %s", e.what());
    } else if (!committing) {
      logger::Printf("Failed to complete transaction: %s", e.what());
    }
    return kInternalError;
  }
  return failure;
}

}  // namespace bookings
