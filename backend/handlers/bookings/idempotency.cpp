/*
 * Handles the request and reply ends of retry-safe creation: it checks the key header, ties user,
 * key and body digest into one request value, and writes a reply whether it is fresh or kept.
 */
#include "backend/handlers/bookings/idempotency.h"

#include <algorithm>

#include "backend/crypto/sha256.h"
#include "backend/http/status_error.h"
#include "backend/logger/logger.h"

namespace bookings {
namespace {

constexpr size_t kLongestKey = 255;

bool isVisibleAscii(char c) { return c >= '!' && c <= '~'; }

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
  // A repeated header is refused even when both values agree, since key holds just the last one.
  // The range '!' to '~' also rules out spaces.
  bool valid = headers == 1 && !key.empty() && key.size() <= kLongestKey &&
               std::all_of(key.begin(), key.end(), isVisibleAscii);
  if (!valid) http::Fail(400, "Invalid Idempotency-Key");
  return key;
}

IdempotentRequest MakeIdempotentRequest(std::string userID, std::string key, std::string_view body,
                                        std::chrono::hours ttl) {
  // The digest covers the raw body bytes, so the same JSON with different spacing gives a
  // different digest.
  return IdempotentRequest{std::move(userID), std::move(key), crypto::Sha256Hex(body), ttl};
}

void SendReply(http::ResponseWriter& w, const KeptReply& reply, bool replayed) {
  w.Header().Set("Content-Type", "application/json");
  if (replayed) w.Header().Set("Idempotent-Replayed", "true");
  w.WriteHeader(reply.status);
  w.Write(reply.body);
}

}  // namespace bookings
