// The one table of error codes: each message a route or the server answers with, and
// the name a client program branches on. A message with a part that varies (a field's
// name, a limit) is written with '*' for that part. The first matching row wins, so a
// narrower pattern comes before a wider one.
#include <array>
#include <string_view>
#include <vector>

#include "backend/http/problem.h"

namespace http {
namespace {

// One rule of the table: it applies only when the status is equal and the whole message fits the
// pattern. The views don't own their text; they point at string literals, which last as long as
// the program.
struct ErrorCodeRow {
  int status;
  std::string_view message;  // '*' matches any text, the empty text included
  // Need not be unique: differently worded messages for one mistake can share a code, as the five
  // invalid_date rows do.
  std::string_view code;
};

// The patterns must follow the wording of the messages exactly, case and punctuation included: a
// message reworded elsewhere stops matching here and falls back to the general name of its status.
// "Invalid date: expected YYYY-MM-DD" has its own row because "Invalid * date: expected
// YYYY-MM-DD" needs a space on both sides of the star's text, and the shorter message has just one
// space there. to_array counts the rows, so adding one needs no size changed.
constexpr std::array kErrorCodes = std::to_array<ErrorCodeRow>({
    // The server and the parts every route shares.
    {400, "Bad Request", "bad_request"},
    {400, "Invalid request", "invalid_request"},
    {400, "Request body must be a JSON object", "body_not_object"},
    {401, "Authentication required", "authentication_required"},
    {403, "Admin access required", "admin_required"},
    {404, "404 page not found", "route_not_found"},
    {405, "Method Not Allowed", "method_not_allowed"},
    {413, "Request body too large", "body_too_large"},
    {431, "Request Header Fields Too Large", "header_too_large"},
    {500, "Internal server error", "internal_error"},
    {503, "Service Unavailable", "service_unavailable"},

    // The gallery.
    {400, "input exceeds maximum length of * characters", "input_too_long"},
    {400, "input exceeds maximum of * filter parameters", "too_many_filters"},
    {400, "input exceeds maximum of * search terms", "too_many_terms"},
    {400, "No file provided", "file_missing"},
    {400, "No thumbnail provided", "thumbnail_missing"},
    {404, "Image not found", "image_not_found"},
    {500, "Storage not configured", "storage_not_configured"},
    {500, "Failed to read file", "file_read_failed"},
    {500, "Failed to read thumbnail", "thumbnail_read_failed"},
    {500, "Failed to process image", "image_processing_failed"},
    {500, "Failed to process thumbnail", "thumbnail_processing_failed"},
    {500, "Failed to upload image", "image_upload_failed"},
    {500, "Failed to upload thumbnail", "thumbnail_upload_failed"},
    {500, "Failed to get URL", "image_url_failed"},
    {500, "Failed to get thumbnail URL", "thumbnail_url_failed"},
    {500, "Failed to save image record", "image_record_failed"},
    {500, "Failed to delete image", "image_delete_failed"},

    // Bookings: what a customer sends.
    {400, "Start time is required", "start_time_required"},
    {400, "Start time cannot be in the past", "start_time_in_past"},
    {400, "You must book at least * hours in advance.*", "more_notice_needed"},
    {400, "At least one service is required", "service_required"},
    {400, "At most * services can be booked at once", "too_many_services"},
    {400, "At most * services", "too_many_services"},
    {400, "At most * dates", "too_many_dates"},
    {400, "Unknown service", "unknown_service"},
    {400, "Invalid reason", "invalid_reason"},
    {400, "Invalid Idempotency-Key", "invalid_idempotency_key"},
    {400, "Invalid start_date format, use YYYY-MM-DD", "invalid_date"},
    {400, "Invalid end_date format, use YYYY-MM-DD", "invalid_date"},
    {400, "Invalid date: expected YYYY-MM-DD", "invalid_date"},
    {400, "Invalid * date: expected YYYY-MM-DD", "invalid_date"},
    {400, "Invalid * date, use YYYY-MM-DD", "invalid_date"},
    {400, "The * date is required (YYYY-MM-DD)", "date_required"},
    {400, "The from date is after the to date", "date_range_reversed"},
    {404, "Booking not found", "booking_not_found"},
    {404, "Booking not found or access denied", "booking_not_found_or_denied"},
    {409, "Time slot not available", "slot_not_available"},
    {422, "Idempotency-Key reused with a different request", "idempotency_key_reused"},
    {500, "Failed to delete booking", "booking_delete_failed"},

    // Bookings: what the studio sends.
    {400, "Invalid status", "invalid_status"},
    {400, "Invalid user_id", "invalid_user_id"},
    {400, "Invalid acknowledged, use true or false", "invalid_acknowledged"},
    {400, "Invalid payment_type", "invalid_payment_type"},
    {400, "Invalid payment_method", "invalid_payment_method"},
    {400, "name is required", "name_required"},
    {400, "name must not be blank", "name_blank"},
    {400, "name must be at most * characters", "name_too_long"},
    {400, "price must not be negative", "price_negative"},
    {400, "duration_minutes must be a whole number from * to *", "invalid_duration"},
    {400, "status is required", "status_required"},
    {400, "payment_type is required", "payment_type_required"},
    {400, "payment_method is required", "payment_method_required"},
    {400, "amount is required", "amount_required"},
    {400, "amount must be positive", "amount_not_positive"},
    {400, "* must be a string", "not_a_string"},
    {400, "* must be a number", "not_a_number"},
    {400, "* must have at most 2 decimal places", "too_many_decimal_places"},
    {400, "* must not contain a NUL character", "nul_character"},
    {400, "Unknown day: the days are monday to sunday", "unknown_day"},
    {400, "Missing day: *", "missing_day"},
    {400, "intervals: required", "intervals_required"},
    {400, "*: the intervals must be a list", "intervals_not_list"},
    {400, "*: at most * intervals", "too_many_intervals"},
    {400, "*: each interval must be an object", "interval_not_object"},
    {400, "*: each interval needs \"*\" as HH:MM text", "interval_clock_missing"},
    {400, "*: * must be HH:MM between 00:00 and 24:00", "invalid_clock"},
    {400, "*: opens must be before closes", "interval_reversed"},
    {400, "*: intervals overlap or are out of order", "intervals_overlap"},
    {404, "Service not found", "service_not_found"},
    {404, "Payment not found", "payment_not_found"},
    {404, "Notification not found", "notification_not_found"},
    {404, "Exception not found", "exception_not_found"},
    {409, "Invalid status transition", "invalid_status_transition"},
    {409, "Payment already refunded", "payment_already_refunded"},
    {409, "Only a completed payment can be refunded", "payment_not_refundable"},
});

// What a message the table does not list is called: the name of its status.
struct StatusCodeName {
  int status;
  std::string_view code;
};

// These names are coarser than the message codes: a 409 with an unlisted text is "conflict", while
// "Time slot not available" is "slot_not_available". Some repeat a code of the first table, such
// as "bad_request", which ErrorCodes has to allow for.
constexpr std::array kStatusNames = std::to_array<StatusCodeName>({
    {400, "bad_request"},
    {401, "unauthorized"},
    {403, "forbidden"},
    {404, "not_found"},
    {405, "method_not_allowed"},
    {409, "conflict"},
    {413, "body_too_large"},
    {415, "unsupported_media_type"},
    {422, "unprocessable"},
    {431, "header_too_large"},
    {500, "internal_error"},
    {503, "service_unavailable"},
});

// Whether text matches pattern, where each '*' stands for any text.
bool matches(std::string_view pattern, std::string_view text) {
  // Only the first star is handled here; the recursive call below deals with the rest of the
  // pattern and its stars.
  size_t star = pattern.find('*');
  // The recursion ends here: with no star left the remaining text must be equal in full, so a
  // pattern without a star never accepts a mere prefix.
  if (star == std::string_view::npos) return pattern == text;
  // Passing this check also proves that text has at least star characters, so the loop starts
  // within it.
  if (!text.starts_with(pattern.substr(0, star))) return false;
  std::string_view rest = pattern.substr(star + 1);
  // Tries each place where the star's text could end, the shortest first. For "At most * dates"
  // and "At most 31 dates", star is 8 and rest is " dates": from 8 leaves "31 dates", 9 leaves "1
  // dates", and 10 leaves " dates", which matches. The bound includes text.size() so that a star
  // at the pattern's end can match: its empty rest equals only the empty tail.
  for (size_t from = star; from <= text.size(); ++from) {
    if (matches(rest, text.substr(from))) return true;
  }
  return false;
}

}  // namespace

// Looks for the specific message first, then for the status alone, so a caller gets a code even
// for a message nobody listed. The returned view points at a literal and stays valid after the
// call.
std::string_view ErrorCode(int status, std::string_view message) {
  for (const ErrorCodeRow& row : kErrorCodes) {
    if (row.status == status && matches(row.message, message)) return row.code;
  }
  // Reached only when no row fits both status and message; a known message sent with another
  // status ends up here too.
  for (const StatusCodeName& name : kStatusNames) {
    if (name.status == status) return name.code;
  }
  // For a status in neither table: 502 gives "internal_error" and 418 gives "bad_request". Both
  // names also stand in the tables, which keeps ErrorCodes complete; a new name used here would
  // have to be added there as well.
  return status >= 500 ? "internal_error" : "bad_request";
}

// Lists what ErrorCode can return, each code once, in the order of first appearance.
const std::vector<std::string_view>& ErrorCodes() {
  // Built at the first call and kept for the life of the program, so the returned reference stays
  // valid. The language makes this initialization run once even when several threads call
  // together.
  static const std::vector<std::string_view> codes = [] {
    std::vector<std::string_view> all;
    auto add = [&](std::string_view code) {
      // A linear search keeps the table order, which a sorted set would lose, and the list is
      // small and built once.
      for (std::string_view seen : all) {
        if (seen == code) return;
      }
      all.push_back(code);
    };
    // The message rows go first, so a code found in both tables keeps its place from this one.
    for (const ErrorCodeRow& row : kErrorCodes) add(row.code);
    for (const StatusCodeName& name : kStatusNames) add(name.code);
    return all;
  }();
  return codes;
}

}  // namespace http
