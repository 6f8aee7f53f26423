// libFuzzer target for the JSON bodies of the booking writes (creation, move,
// cancellation) and the times in them. Nothing may crash or throw but the
// refusals the handlers answer 400 for; the creation is the strictest of the
// three on the same members; what is accepted, written out again by the reply
// encoder, decodes to the same request; and an accepted time reads back the same
// from its RFC 3339 form, with its offset and in UTC.
//
// Input: the request body.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <nlohmann/json.hpp>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>

#include "backend/handlers/bookings/requests.h"
#include "backend/http/json.h"
#include "backend/timeutil/time.h"

namespace {

// Stops the run, naming the rule the input broke.
void check(bool ok, const char* rule) {
  if (ok) return;
  std::fprintf(stderr, "broken: %s\n", rule);
  std::abort();
}

// The parser's result, or nullopt when it refuses the body as the handlers
// expect it to (a JSON error or a wrong shape); any other exception escapes.
template <typename T>
std::optional<T> decode(T (*parse)(std::string_view), std::string_view body) {
  try {
    return parse(body);
  } catch (const std::invalid_argument&) {
  } catch (const nlohmann::json::exception&) {
  }
  return std::nullopt;
}

bool sameTime(const std::optional<timeutil::Time>& a, const std::optional<timeutil::Time>& b) {
  if (!a || !b) return !a && !b;
  return a->instant == b->instant && a->offset == b->offset;
}

void checkTime(const timeutil::Time& time) {
  auto back = timeutil::ParseRFC3339(timeutil::FormatRFC3339(time));
  check(back && sameTime(*back, time),
        "an accepted time reads back the same from its RFC 3339 form");
  // As stored: the instant in UTC.
  auto stored = timeutil::ParseRFC3339(timeutil::FormatForPostgres(time.instant));
  check(stored && stored->instant == time.instant, "an accepted time reads back the same in UTC");
}

bool holdsNul(std::string_view text) { return text.find('\0') != std::string_view::npos; }

void checkCreate(const bookings::CreateBookingRequest& request) {
  for (const auto& id : request.serviceIDs)
    check(!holdsNul(id), "an accepted service id holds no NUL");
  if (request.notes) check(!holdsNul(*request.notes), "accepted notes hold no NUL");
  if (request.startTime) checkTime(*request.startTime);

  http::JsonWriter json;
  json.BeginObject().Member("service_ids", request.serviceIDs).Member("notes", request.notes);
  json.Member("start_time", request.startTime).EndObject();
  auto again = decode(bookings::ParseCreateBookingRequest, json.str());
  check(again.has_value(), "the creation written out again decodes");
  check(again->serviceIDs == request.serviceIDs,
        "the creation written out again has the same services");
  check(again->notes == request.notes, "the creation written out again has the same notes");
  check(sameTime(again->startTime, request.startTime),
        "the creation written out again has the same start");
}

void checkDelete(const bookings::DeleteBookingRequest& request) {
  check(!holdsNul(request.reason), "an accepted reason holds no NUL");
  http::JsonWriter json;
  json.BeginObject().Member("reason", request.reason).EndObject();
  auto again = decode(bookings::ParseDeleteBookingRequest, json.str());
  check(again && again->reason == request.reason,
        "the cancellation written out again decodes to the same reason");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view body(reinterpret_cast<const char*>(data), size);

  auto create = decode(bookings::ParseCreateBookingRequest, body);
  auto edit = decode(bookings::ParseEditBookingRequest, body);
  auto cancel = decode(bookings::ParseDeleteBookingRequest, body);
  if (create) {
    checkCreate(*create);
    // The move reads the creation's start_time the same way.
    check(edit && sameTime(edit->startTime, create->startTime),
          "what the creation takes, the move takes, with the same start");
  }
  if (edit && edit->startTime) checkTime(*edit->startTime);
  if (cancel) checkDelete(*cancel);
  // Whatever one of them takes is a JSON object.
  if (create || edit || cancel)
    check(nlohmann::json::parse(body).is_object(), "what a decoder takes is a JSON object");

  // The bytes as a time on their own.
  if (size <= 64) {
    if (auto time = timeutil::ParseRFC3339(body)) checkTime(*time);
  }
  return 0;
}
