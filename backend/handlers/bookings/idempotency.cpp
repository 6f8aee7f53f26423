#include "backend/handlers/bookings/idempotency.h"

#include <algorithm>

#include "backend/crypto/sha256.h"
#include "backend/http/status_error.h"
#include "backend/logger/logger.h"

namespace bookings {
namespace {

constexpr size_t kLongestKey = 255;

// A kept reply lasts $3 hours from its creation; an older one counts as absent.
constexpr const char* kSelectLiveKey =
    "SELECT fingerprint, status, body FROM idempotency_keys "
    "WHERE user_id = $1 AND key = $2 AND created_at > now() - $3 * interval '1 hour'";

// Inserts the key, or takes over an expired one. While another transaction
// holds the same key, the insert waits for it to end; if it committed, the row
// is live and nothing is returned.
constexpr const char* kClaimKey =
    "INSERT INTO idempotency_keys AS k (user_id, key, fingerprint, status, body) "
    "VALUES ($1, $2, $3, 0, '') "
    "ON CONFLICT (user_id, key) DO UPDATE "
    "SET fingerprint = EXCLUDED.fingerprint, status = 0, body = '', created_at = now() "
    "WHERE k.created_at <= now() - $4 * interval '1 hour' "
    "RETURNING 1";

// A few expired keys go with every claim, oldest first, so the table keeps
// pace with its inserts without a job of its own; keys that another
// transaction holds are left for a later claim rather than waited for.
constexpr const char* kRemoveExpiredKeys =
    "DELETE FROM idempotency_keys WHERE (user_id, key) IN ("
    "SELECT user_id, key FROM idempotency_keys "
    "WHERE created_at <= now() - $1 * interval '1 hour' "
    "ORDER BY created_at LIMIT 20 FOR UPDATE SKIP LOCKED)";

constexpr const char* kKeepReply =
    "UPDATE idempotency_keys SET status = $3, body = $4 WHERE user_id = $1 AND key = $2";

bool isVisibleAscii(char c) { return c >= '!' && c <= '~'; }

// The kept reply of a row of "fingerprint, status, body", if it was kept for the same body.
std::optional<KeptReply> keptFor(const pqxx::result& rows, const IdempotentRequest& request) {
  if (rows.empty()) return std::nullopt;
  if (rows[0][0].as<std::string>() != request.fingerprint) {
    http::Fail(422, "Idempotency-Key reused with a different request");
  }
  return KeptReply{rows[0][1].as<int>(), rows[0][2].as<std::string>()};
}

std::string readFailure(const IdempotentRequest& request) {
  return logger::Sprintf("Failed to read idempotency key of user %s", request.userID.c_str());
}

}  // namespace

std::optional<std::string> IdempotencyKeyOf(const http::Request& r) {
  int headers = 0;
  std::string key;
  for (const auto& [name, value] : r.Header().All()) {
    if (!http::EqualsIgnoreCase(name, "Idempotency-Key")) continue;
    ++headers;
    key = value;
  }
  if (headers == 0) return std::nullopt;
  bool valid = headers == 1 && !key.empty() && key.size() <= kLongestKey &&
               std::all_of(key.begin(), key.end(), isVisibleAscii);
  if (!valid) http::Fail(400, "Invalid Idempotency-Key");
  return key;
}

IdempotentRequest MakeIdempotentRequest(std::string userID, std::string key, std::string_view body,
                                        std::chrono::hours ttl) {
  return IdempotentRequest{std::move(userID), std::move(key), crypto::Sha256Hex(body), ttl};
}

std::optional<KeptReply> FindKeptReply(db::ConnectionPool& pool, const context::Context& ctx,
                                       const IdempotentRequest& request) {
  pqxx::result rows = http::OrFailInternal(readFailure(request), [&] {
    return pool.Query(ctx, kSelectLiveKey, request.userID, request.key,
                      static_cast<long>(request.ttl.count()));
  });
  return keptFor(rows, request);
}

std::optional<KeptReply> ClaimKey(db::Tx& tx, const IdempotentRequest& request) {
  long ttlHours = request.ttl.count();
  bool claimed = false;
  pqxx::result kept = http::OrFailInternal(readFailure(request), [&] {
    claimed =
        !tx.Exec(kClaimKey, request.userID, request.key, request.fingerprint, ttlHours).empty();
    if (claimed) {
      tx.Exec(kRemoveExpiredKeys, ttlHours);
      return pqxx::result();
    }
    // The claim found a live key and locked it, so it is there to be read.
    return tx.Exec(kSelectLiveKey, request.userID, request.key, ttlHours);
  });
  if (claimed) return std::nullopt;
  if (kept.empty()) http::FailInternal("An idempotency key vanished while locked");
  return keptFor(kept, request);
}

void KeepReply(db::Tx& tx, const IdempotentRequest& request, const KeptReply& reply) {
  http::OrFailInternal(
      logger::Sprintf("Failed to keep the reply of user %s", request.userID.c_str()),
      [&] { tx.Exec(kKeepReply, request.userID, request.key, reply.status, reply.body); });
}

void SendReply(http::ResponseWriter& w, const KeptReply& reply, bool replayed) {
  w.Header().Set("Content-Type", "application/json");
  if (replayed) w.Header().Set("Idempotent-Replayed", "true");
  w.WriteHeader(reply.status);
  w.Write(reply.body);
}

}  // namespace bookings
