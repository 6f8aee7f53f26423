#pragma once
// Steps that the booking writes share: the error reply a step ends with, body
// decoding, the start-time checks, raising a notification and running the
// request's statements in one transaction.
#include <chrono>
#include <functional>
#include <optional>
#include <pqxx/pqxx>
#include <string>
#include <string_view>

#include "backend/http/request.h"
#include "backend/http/response.h"
#include "backend/logger/logger.h"
#include "backend/timeutil/time.h"

namespace bookings {

// The error reply that ends a request whose step did not go through.
struct Failure {
  int status;
  std::string_view message;

  void Send(http::ResponseWriter& w) const { http::Error(w, status, message); }
};

inline constexpr Failure kInternalError{500, http::kInternalServerError};

// The present instant.
inline timeutil::Nanos Now() {
  return std::chrono::time_point_cast<std::chrono::nanoseconds>(std::chrono::system_clock::now());
}

// The request body parsed by parse. When it does not decode, logs "Failed to
// decode request: %v", replies 400 "Invalid request" and returns nullopt. A body
// over the route's limit throws http::BodyTooLarge, which the server answers.
template <typename T>
std::optional<T> DecodeBody(http::ResponseWriter& w, http::Request& r,
                            T (*parse)(std::string_view)) {
  std::string body = r.ReadBody();
  try {
    return parse(body);
  } catch (const std::exception& e) {
    logger::Printf("Failed to decode request: %s", e.what());
    http::Error(w, 400, "Invalid request");
    return std::nullopt;
  }
}

// A new start time must be given and must not lie before now.
std::optional<Failure> CheckStartTime(const std::optional<timeutil::Time>& start,
                                      timeutil::Nanos now);

// Raises an administrators' notification in tx; logs "Failed to create admin
// notification for booking %s: %v" and fails with 500 when the insert fails.
std::optional<Failure> RaiseNotification(pqxx::work& tx, std::string_view reason,
                                         const std::string& bookingID, const std::string& userID);

// Runs work in one transaction on db::DB and commits it when work returns no
// Failure; a Failure, or anything thrown, rolls everything back. Work must not
// touch the reply: the pool may run it a second time on a fresh connection.
// A transaction that can't begin is logged "Failed to start transaction: %v";
// a failed commit and anything work throws end in 500 "Internal server error".
std::optional<Failure> InTransaction(
    const std::function<std::optional<Failure>(pqxx::work&)>& work);

}  // namespace bookings
