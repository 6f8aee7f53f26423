#pragma once
// The JSON bodies of the studio's writes (services, booking status, payments).
// Each parser takes the whole body and ends the request with 400 and a plain
// sentence naming the first fault it finds: a body that is not a JSON object, a
// member of the wrong JSON type, a value out of its range. Null members count
// as absent; unknown members are ignored.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace bookings {

// The longest service name, in characters.
inline constexpr size_t kMaxServiceNameLength = 200;
// The shortest and longest service, in minutes.
inline constexpr int64_t kMinServiceMinutes = 5;
inline constexpr int64_t kMaxServiceMinutes = 1440;

// The members of a service that a write sets; absent ones are left as they are.
// Money is decimal text to the penny, as bound to a numeric column.
struct ServiceFields {
  std::optional<std::string> name;  // not blank, at most kMaxServiceNameLength characters
  std::optional<std::string> description;
  std::optional<std::string> price;  // 0 or more
  std::optional<int64_t> durationMinutes;
};

// A new service must have a name; an update may set any of the members.
ServiceFields ParseNewService(std::string_view body);
ServiceFields ParseServiceUpdate(std::string_view body);

// {"status": "..."}: one of the booking statuses, else 400 "Invalid status".
std::string ParseStatusChange(std::string_view body);

// A payment taken by the studio.
struct NewPayment {
  std::string paymentType;    // a label of payment_type
  std::string paymentMethod;  // a label of payment_method
  std::string amount;         // decimal text to the penny, above 0, no upper bound
};

NewPayment ParseNewPayment(std::string_view body);

// True when text is one of the booking statuses.
bool IsBookingStatus(std::string_view text);

// True when PostgreSQL can take text as a text value: well-formed UTF-8
// without U+0000. Identifiers from paths and query strings that are not can
// name nothing, and are answered as such rather than sent to the database.
bool IsStorableText(std::string_view text);

}  // namespace bookings
