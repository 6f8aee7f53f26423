/*
 * Turns the bodies of the studio's writes into checked values. A public parser gets its object
 * from parseObjectOrRefuse, fetches members through helpers that check presence and type, then
 * applies its own label and range rules. Refusing does not return, so later lines can rely on
 * every check above them. No state is kept between calls. IsBookingStatus and IsStorableText only
 * answer true or false and leave the reply to their caller.
 */
#include "backend/handlers/bookings/studio_requests.h"

#include <array>
#include <cmath>
#include <nlohmann/json.hpp>

#include "backend/http/status_error.h"
#include "backend/logger/logger.h"

namespace bookings {
namespace {

using nlohmann::json;

constexpr std::array<std::string_view, 7> kBookingStatuses = {
    "pending",      "confirmed",   "completed", "client_cancelled",
    "we_cancelled", "re-schedule", "no_show"};
constexpr std::array<std::string_view, 3> kPaymentTypes = {"deposit", "balance", "full"};
constexpr std::array<std::string_view, 4> kPaymentMethods = {"in_person_card", "in_person_cash",
                                                             "online_card", "bank_transfer"};

// How far a sum of pence may stray from a whole number and still be one: the
// rounding of decimal text to binary, far below a penny at any size.
constexpr double kPenceTolerance = 1e-9;

// The noreturn promise lets callers use a pointer or optional right after testing it, and it holds
// only as long as http::Fail never returns.
[[noreturn]] void refuse(const std::string& message) { http::Fail(400, message); }

json parseObjectOrRefuse(std::string_view body) {
  // The last argument turns exceptions off: malformed text gives a discarded value, which gets the
  // same 400 as an array or a bare number.
  json value = json::parse(body.begin(), body.end(), nullptr, false);
  if (value.is_discarded() || !value.is_object()) refuse("Request body must be a JSON object");
  return value;
}

// The member, or nullptr when it is absent or null.
const json* presentMember(const json& object, const char* key) {
  // The pointer refers into object, so it is valid only while object lives and is unchanged.
  auto it = object.find(key);
  return it == object.end() || it->is_null() ? nullptr : &*it;
}

template <size_t N>
bool isOneOf(std::string_view text, const std::array<std::string_view, N>& labels) {
  for (std::string_view label : labels) {
    if (text == label) return true;
  }
  return false;
}

// The database can't store U+0000 in a text.
std::optional<std::string> optionalTextOrRefuse(const json& object, const char* key) {
  const json* value = presentMember(object, key);
  if (!value) return std::nullopt;
  if (!value->is_string()) refuse(logger::Sprintf("%s must be a string", key));
  std::string text = value->get<std::string>();
  if (text.find('\0') != std::string::npos) {
    refuse(logger::Sprintf("%s must not contain a NUL character", key));
  }
  return text;
}

// UTF-8 characters: every byte but continuation bytes starts one (the JSON
// parser has already refused malformed UTF-8).
size_t characters(std::string_view text) {
  size_t count = 0;
  // For example "é" is the bytes C3 A9: C3 & C0 is C0 and counts, A9 & C0 is 80 and does not,
  // which makes one character.
  for (unsigned char c : text) count += (c & 0xC0) != 0x80;
  return count;
}

// Empty text is blank too; only ASCII white space is considered.
bool isBlank(std::string_view text) {
  return text.find_first_not_of(" \t\r\n\f\v") == std::string_view::npos;
}

// A JSON number of pounds as decimal text to the penny; refused when it is not
// a number or has a fraction of a penny. The sign is left to the caller.
std::optional<double> optionalMoney(const json& object, const char* key, std::string& text) {
  const json* value = presentMember(object, key);
  if (!value) return std::nullopt;
  if (!value->is_number()) refuse(logger::Sprintf("%s must be a number", key));
  double pounds = value->get<double>();
  if (!std::isfinite(pounds)) refuse(logger::Sprintf("%s must be a number", key));
  double pence = pounds * 100;
  // 19.99 * 100 comes out a hair under 1999, well within the tolerance of about 0.000002 at that
  // size, and passes. 19.995 gives 1999.5, half a penny off, and is refused. fmax keeps the
  // tolerance from shrinking to nothing for amounts under a penny.
  if (std::fabs(pence - std::nearbyint(pence)) > kPenceTolerance * std::fmax(1, std::fabs(pence))) {
    refuse(logger::Sprintf("%s must have at most 2 decimal places", key));
  }
  // Whole numbers keep their own digits, since a double can't hold every integer above 2^53
  // exactly.
  if (value->is_number_integer()) {
    text = value->dump();
  } else {
    text = logger::Sprintf("%.2f", pounds);
  }
  return pounds;
}

// Creation and update share every rule except whether a name must be present. A null name on an
// update counts as absent and leaves the field unset.
ServiceFields parseService(std::string_view body, bool nameRequired) {
  json object = parseObjectOrRefuse(body);
  ServiceFields fields;
  fields.name = optionalTextOrRefuse(object, "name");
  if (!fields.name && nameRequired) refuse("name is required");
  if (fields.name && isBlank(*fields.name)) refuse("name must not be blank");
  // The limit is on characters, not bytes: 200 two-byte letters pass although they take 400 bytes.
  if (fields.name && characters(*fields.name) > kMaxServiceNameLength) {
    refuse(logger::Sprintf("name must be at most %zu characters", kMaxServiceNameLength));
  }
  fields.description = optionalTextOrRefuse(object, "description");
  std::string priceText;
  // The double serves only for the sign check; the decimal text is what gets stored.
  if (auto price = optionalMoney(object, "price", priceText)) {
    if (*price < 0) refuse("price must not be negative");
    fields.price = priceText;
  }
  if (const json* minutes = presentMember(object, "duration_minutes")) {
    const char* range = "duration_minutes must be a whole number from %lld to %lld";
    std::string fault = logger::Sprintf(range, static_cast<long long>(kMinServiceMinutes),
                                        static_cast<long long>(kMaxServiceMinutes));
    if (!minutes->is_number()) refuse(fault);
    // Reading a double accepts 60.0 as well as 60, while 60.5 differs from its floor and is
    // refused. The range test must precede the cast below, as casting a double too large for
    // int64_t is undefined.
    double value = minutes->get<double>();
    if (value != std::floor(value) || value < kMinServiceMinutes || value > kMaxServiceMinutes) {
      refuse(fault);
    }
    fields.durationMinutes = static_cast<int64_t>(value);
  }
  return fields;
}

}  // namespace

ServiceFields ParseNewService(std::string_view body) { return parseService(body, true); }

ServiceFields ParseServiceUpdate(std::string_view body) { return parseService(body, false); }

// Checks only that the status is a known label; whether the booking may move to it is decided by
// IsAllowedTransition.
std::string ParseStatusChange(std::string_view body) {
  json object = parseObjectOrRefuse(body);
  const json* status = presentMember(object, "status");
  if (!status) refuse("status is required");
  if (!status->is_string()) refuse("status must be a string");
  std::string text = status->get<std::string>();
  if (!IsBookingStatus(text)) refuse("Invalid status");
  return text;
}

NewPayment ParseNewPayment(std::string_view body) {
  json object = parseObjectOrRefuse(body);
  NewPayment payment;
  auto type = optionalTextOrRefuse(object, "payment_type");
  if (!type) refuse("payment_type is required");
  if (!isOneOf(*type, kPaymentTypes)) refuse("Invalid payment_type");
  auto method = optionalTextOrRefuse(object, "payment_method");
  if (!method) refuse("payment_method is required");
  if (!isOneOf(*method, kPaymentMethods)) refuse("Invalid payment_method");
  // Writes the decimal text straight into payment.amount and returns the number, which is used
  // just to test presence and sign.
  auto amount = optionalMoney(object, "amount", payment.amount);
  if (!amount) refuse("amount is required");
  if (*amount <= 0) refuse("amount must be positive");
  payment.paymentType = *type;
  payment.paymentMethod = *method;
  return payment;
}

bool IsBookingStatus(std::string_view text) { return isOneOf(text, kBookingStatuses); }

bool IsStorableText(std::string_view text) {
  size_t i = 0;
  while (i < text.size()) {
    unsigned char lead = text[i];
    if (lead == 0) return false;
    // The lead byte gives the sequence's length. 0 marks bytes that can't start one: continuation
    // bytes 80 to BF, C0 and C1, which could only begin overlong forms, and F5 upwards.
    size_t length = lead < 0x80                    ? 1
                    : lead >= 0xC2 && lead <= 0xDF ? 2
                    : lead >= 0xE0 && lead <= 0xEF ? 3
                    : lead >= 0xF0 && lead <= 0xF4 ? 4
                                                   : 0;
    // Must come before the continuation bytes are read, or a sequence cut off at the end would be
    // read past the text.
    if (length == 0 || i + length > text.size()) return false;
    for (size_t k = 1; k < length; ++k) {
      if ((static_cast<unsigned char>(text[i + k]) & 0xC0) != 0x80) return false;
    }
    if (length > 1) {
      // The second byte settles these cases: ED A0 80 would be the surrogate U+D800, and F4 90 80
      // 80 would be U+110000.
      unsigned char second = text[i + 1];
      // Overlong forms, UTF-16 surrogates and code points past U+10FFFF.
      if ((lead == 0xE0 && second < 0xA0) || (lead == 0xED && second > 0x9F) ||
          (lead == 0xF0 && second < 0x90) || (lead == 0xF4 && second > 0x8F))
        return false;
    }
    i += length;
  }
  return true;
}

}  // namespace bookings
