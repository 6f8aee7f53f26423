#pragma once
// Steps that the booking writes share: body decoding, the start-time checks
// and running the request's statements in one
// transaction. A step that does not go through ends the request by throwing
// http::StatusError.
#include <chrono>
#include <functional>
#include <optional>
#include <pqxx/pqxx>
#include <string>
#include <string_view>

#include "backend/db/pool.h"
#include "backend/http/request.h"
#include "backend/http/status_error.h"
#include "backend/timeutil/time.h"

namespace bookings {

// The present instant.
inline timeutil::Nanos Now() {
  return std::chrono::time_point_cast<std::chrono::nanoseconds>(std::chrono::system_clock::now());
}

// A request body parsed by parse. When it does not decode, the request ends
// with 400 "Invalid request" and the log line "Failed to decode request: %v".
template <typename T>
T Decode(std::string_view body, T (*parse)(std::string_view)) {
  // Whatever the parser throws is the caller's mistake; its reason goes to the log only.
  try {
    return parse(body);
  } catch (const http::StatusError&) {
    throw;
  } catch (const std::exception& e) {
    http::Fail(400, "Invalid request", std::string("Failed to decode request: ") + e.what());
  }
}

// The request's body parsed by parse, as Decode does.
template <typename T>
T DecodeBody(http::Request& r, T (*parse)(std::string_view)) {
  return Decode(r.ReadBody(), parse);
}

// A new start time must be given and must not lie before now.
void CheckStartTime(const std::optional<timeutil::Time>& start, timeutil::Nanos now);

// Runs work in one transaction on pool and commits it when work returns;
// anything thrown rolls everything back and ends the request. Work must not
// touch the reply: the pool may run it a second time on a fresh connection.
// A transaction that can't begin is logged "Failed to start transaction: %v",
// one that fails on the way "Failed to complete transaction: %v"; a failed
// commit and every failure that is not a refusal end in 500 "Internal server error".
void InTransaction(db::ConnectionPool& pool, const context::Context& ctx,
                   const std::function<void(db::Tx&)>& work);

}  // namespace bookings
