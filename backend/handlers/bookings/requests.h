#pragma once
// The JSON bodies of the booking writes. Each parser takes the whole body and
// throws std::invalid_argument, saying why, when it is not a JSON object of the
// expected shape: malformed JSON, a member of the wrong type, a time that is not
// RFC 3339 text with an offset or "Z". Null members count as absent; unknown
// members are ignored.
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "backend/timeutil/time.h"

namespace bookings {

struct CreateBookingRequest {
  std::optional<timeutil::Time> startTime;  // nullopt when absent or null
  std::vector<std::string> serviceIDs;      // in the order given
  std::optional<std::string> notes;
};

struct EditBookingRequest {
  std::optional<timeutil::Time> startTime;
};

struct DeleteBookingRequest {
  std::string reason;  // "" when absent or null
};

CreateBookingRequest ParseCreateBookingRequest(std::string_view body);
EditBookingRequest ParseEditBookingRequest(std::string_view body);
DeleteBookingRequest ParseDeleteBookingRequest(std::string_view body);

// The reasons a customer may give for cancelling a booking that has payments.
bool IsCancellationReason(std::string_view reason);

}  // namespace bookings
