/*
 * Answers a repeated request with the reply already kept for it, so that its work is done once.
 * FindKeptReply and ClaimKey both pass the row they read through keptFor, which compares
 * fingerprints before it hands a reply out. ClaimKey comes before KeepReply on the same tx, so
 * that the claim and the reply commit or roll back together.
 */
#include "backend/handlers/bookings/store/idempotency_keys.h"

#include "backend/handlers/bookings/store/sql.h"
#include "backend/http/status_error.h"
#include "backend/logger/logger.h"

namespace bookings {
namespace {

// The kept reply of the rows of sql::kSelectLiveKey, if it was kept for the same body.
std::optional<KeptReply> keptFor(const pqxx::result& rows, const IdempotentRequest& request) {
  if (rows.empty()) return std::nullopt;
  const pqxx::row row = rows[0];
  if (row["fingerprint"].as<std::string>() != request.fingerprint) {
    http::Fail(422, "Idempotency-Key reused with a different request");
  }
  return KeptReply{row["status"].as<int>(), row["body"].as<std::string>()};
}

std::string readFailure(const IdempotentRequest& request) {
  return logger::Sprintf("Failed to read idempotency key of user %s", request.userID.c_str());
}

}  // namespace

std::optional<KeptReply> FindKeptReply(db::ConnectionPool& pool, const context::Context& ctx,
                                       const IdempotentRequest& request) {
  pqxx::result rows = http::OrFailInternal(readFailure(request), [&] {
    return pool.Query(ctx, sql::kSelectLiveKey, request.userID, request.key,
                      static_cast<long>(request.ttl.count()));
  });
  // keptFor runs after OrFailInternal has returned, so its 422 does not pass through the wrapper
  // that reports failed reads.
  return keptFor(rows, request);
}

std::optional<KeptReply> ClaimKey(db::Tx& tx, const IdempotentRequest& request) {
  long ttlHours = request.ttl.count();
  bool claimed = false;
  pqxx::result kept = http::OrFailInternal(readFailure(request), [&] {
    // A returned row means the key is now this request's; an empty result means a live claim was
    // there first.
    claimed = !tx.Exec(sql::kClaimKey, request.userID, request.key, request.fingerprint, ttlHours)
                   .empty();
    if (claimed) {
      tx.Exec(sql::kRemoveExpiredKeys, ttlHours);
      return pqxx::result();
    }
    // The claim found a live key and locked it, so it is there to be read.
    return tx.Exec(sql::kSelectLiveKey, request.userID, request.key, ttlHours);
  });
  if (claimed) return std::nullopt;
  // Returning nullopt here would tell the caller that it owns the key and may write, so a missing
  // row ends the request instead.
  if (kept.empty()) http::FailInternal("An idempotency key vanished while locked");
  return keptFor(kept, request);
}

void KeepReply(db::Tx& tx, const IdempotentRequest& request, const KeptReply& reply) {
  http::OrFailInternal(
      logger::Sprintf("Failed to keep the reply of user %s", request.userID.c_str()),
      [&] { tx.Exec(sql::kKeepReply, request.userID, request.key, reply.status, reply.body); });
}

}  // namespace bookings
