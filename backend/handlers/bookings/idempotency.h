#pragma once
// Retry-safe creation. A request that carries an Idempotency-Key runs once for
// its caller and key: its reply is kept with the key, in the transaction that
// makes the booking, and a later request with the same key and body gets that
// reply again instead of running. Only replies that were committed are kept,
// so a refused or failed request leaves the key free for a corrected retry.
//
// A request whose key is being used by a request still running waits for it:
// claiming the key inserts its row, and PostgreSQL makes a second insert of the
// same key wait until the first transaction ends (bounded, like every
// statement, by the request's deadline). The waiting request then finds the
// kept reply, or, when the first rolled back, the key free.
#include <chrono>
#include <optional>
#include <pqxx/pqxx>
#include <string>

#include "backend/db/pool.h"
#include "backend/handlers/bookings/store/idempotency_keys.h"
#include "backend/http/request.h"
#include "backend/http/response.h"

namespace bookings {

// The request's Idempotency-Key; nullopt without the header. Ends the request
// with 400 "Invalid Idempotency-Key" unless there is one such header of 1 to
// 255 visible ASCII characters.
std::optional<std::string> IdempotencyKeyOf(const http::Request& r);

// Which request is made of userID, key, body and ttl.
IdempotentRequest MakeIdempotentRequest(std::string userID, std::string key, std::string_view body,
                                        std::chrono::hours ttl);

// The JSON reply of value with status, as it is sent and kept.
template <typename T>
KeptReply JsonReply(const T& value, int status) {
  http::ResponseWriter reply;
  http::WriteJSONValue(reply, value, status);
  return KeptReply{reply.Status(), reply.Body()};
}

// Sends reply; a kept one is marked with "Idempotent-Replayed: true".
void SendReply(http::ResponseWriter& w, const KeptReply& reply, bool replayed);

}  // namespace bookings
