/*
 * Turns the JSON body of a booking write into a typed request. Each parser gets an object from
 * parseObject and reads its fields through typed helpers, which look keys up with member, so that
 * absent and null come out alike, and pass strings through storableText. A rejection is an
 * exception, never a partly filled request. No state is shared between calls, and rules such as a
 * start in the past are not checked here.
 */
#include "backend/handlers/bookings/requests.h"

#include <nlohmann/json.hpp>
#include <stdexcept>

namespace bookings {
namespace {

using nlohmann::json;

// The body as a JSON object; anything else, null included, does not decode.
json parseObject(std::string_view body) {
  json value = json::parse(body.begin(), body.end());  // throws json::parse_error
  if (!value.is_object()) throw std::invalid_argument("request body is not a JSON object");
  return value;
}

// The member, or nullptr when it is absent or null.
const json* member(const json& object, const char* key) {
  // The pointer returned leads into object, so it is good only while object lives unchanged.
  auto it = object.find(key);
  return it == object.end() || it->is_null() ? nullptr : &*it;
}

// The database can't store U+0000 in a text, so a request holding one is refused
// here rather than stored cut short.
std::string storableText(const json& value, const char* key) {
  std::string text = value.get<std::string>();
  if (text.find('\0') != std::string::npos) {
    throw std::invalid_argument(std::string(key) + " holds a NUL character");
  }
  return text;
}

std::optional<std::string> optionalText(const json& object, const char* key) {
  const json* value = member(object, key);
  if (!value) return std::nullopt;
  if (!value->is_string()) throw std::invalid_argument(std::string(key) + " is not a string");
  return storableText(*value, key);
}

std::optional<timeutil::Time> optionalTime(const json& object, const char* key) {
  auto text = optionalText(object, key);
  if (!text) return std::nullopt;
  // The time must parse as a whole; text that does not is an error, unlike an absent member, which
  // stays nullopt.
  auto time = timeutil::ParseRFC3339(*text);
  if (!time) throw std::invalid_argument(std::string(key) + " is not an RFC 3339 time");
  return time;
}

std::vector<std::string> textList(const json& object, const char* key) {
  const json* value = member(object, key);
  if (!value) return {};
  if (!value->is_array()) throw std::invalid_argument(std::string(key) + " is not a list");
  std::vector<std::string> items;
  for (const json& item : *value) {
    if (!item.is_string()) {
      throw std::invalid_argument(std::string(key) + " holds an element that is not a string");
    }
    // Order and duplicates are kept: ["a","b","a"] gives three items.
    items.push_back(storableText(item, key));
  }
  return items;
}

}  // namespace

CreateBookingRequest ParseCreateBookingRequest(std::string_view body) {
  json object = parseObject(body);
  // Braces evaluate left to right: when start_time and notes are both wrong, the start_time error
  // is the one thrown.
  return CreateBookingRequest{optionalTime(object, "start_time"), textList(object, "service_ids"),
                              optionalText(object, "notes")};
}

EditBookingRequest ParseEditBookingRequest(std::string_view body) {
  json object = parseObject(body);
  return EditBookingRequest{optionalTime(object, "start_time")};
}

DeleteBookingRequest ParseDeleteBookingRequest(std::string_view body) {
  json object = parseObject(body);
  return DeleteBookingRequest{optionalText(object, "reason").value_or("")};
}

bool IsCancellationReason(std::string_view reason) {
  // The match is exact, so the "" that stands for an absent reason gives false.
  return reason == "client_cancelled" || reason == "we_cancelled" || reason == "re-schedule" ||
         reason == "no_show";
}

}  // namespace bookings
