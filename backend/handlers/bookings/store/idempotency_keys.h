#pragma once
// The kept replies of retry-safe requests, in idempotency_keys (see
// idempotency.h for the rules). A failed statement ends the request with the
// log line of its step.
#include <chrono>
#include <optional>
#include <string>

#include "backend/db/pool.h"
#include "backend/db/tx.h"

namespace bookings {

// One caller's request under a key: a key of another caller is another key.
struct IdempotentRequest {
  std::string userID;
  std::string key;
  std::string fingerprint;  // of the request body
  std::chrono::hours ttl;   // how long a kept reply lasts
};

// A reply as it was sent.
struct KeptReply {
  int status = 0;
  std::string body;  // JSON
};

// The unexpired reply kept for the request's caller and key, looked for
// outside any transaction; nullopt when there is none. Ends the request with
// 422 "Idempotency-Key reused with a different request" when it was kept for
// another body.
std::optional<KeptReply> FindKeptReply(db::ConnectionPool& pool, const context::Context& ctx,
                                       const IdempotentRequest& request);

// Inside the request's transaction: makes the key the request's own, waiting
// for a transaction that holds it, and removes a few expired keys. Returns the
// reply that a request with the key committed meanwhile (the caller then
// writes nothing); ends the request with 422 as FindKeptReply does.
std::optional<KeptReply> ClaimKey(db::Tx& tx, const IdempotentRequest& request);

// Keeps reply with the claimed key, in the same transaction.
void KeepReply(db::Tx& tx, const IdempotentRequest& request, const KeptReply& reply);

}  // namespace bookings
