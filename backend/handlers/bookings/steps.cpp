/*
 * Checks a new start time and runs a booking write in a transaction, sorting failures by the phase
 * they struck in.
 */
#include "backend/handlers/bookings/steps.h"

#include "backend/logger/logger.h"

namespace bookings {

void CheckStartTime(const std::optional<timeutil::Time>& start, timeutil::Nanos now) {
  if (!start) http::Fail(400, "Start time is required");
  // A start equal to now passes.
  if (start->instant < now) http::Fail(400, "Start time cannot be in the past");
}

void InTransaction(db::ConnectionPool& pool, const context::Context& ctx,
                   const std::function<void(db::Tx&)>& work) {
  bool begun = false;
  bool committing = false;
  // Tells a transaction that can't begin from one that fails on the way, for the log.
  try {
    pool.Transaction(ctx, [&](db::Tx& tx) {
      begun = true;
      // Reset on each run: left true by an earlier run that reached its commit, it would keep a
      // later failure in work out of the log.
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
