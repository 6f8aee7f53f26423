// GET /api/admin/notifications and POST /api/admin/notifications/{id}/acknowledge:
// the studio's inbox of what customers did, newest first.
#include <charconv>
#include <nlohmann/json.hpp>

#include "backend/db/read.h"
#include "backend/handlers/bookings/list.h"
#include "backend/handlers/bookings/notification_record.h"
#include "backend/handlers/bookings/nullable.h"
#include "backend/handlers/bookings/records.h"
#include "backend/handlers/bookings/store/notification_sql.h"
#include "backend/handlers/bookings/studio_notifications.h"
#include "backend/logger/logger.h"

namespace bookings {
namespace {

// $1: true for the acknowledged ones only, false for the open ones, NULL for all.
const std::string kNotificationPage =
    std::string(kNotificationColumns) +
    " WHERE $1::boolean IS NULL OR (n.acknowledged_at IS NOT NULL) = $1::boolean "
    "ORDER BY n.created_at DESC, n.id DESC LIMIT $2 OFFSET $3";
// Takes the same $1 condition as the page query, so the total counts the rows that paging walks
// through.
constexpr const char* kCountNotifications =
    "SELECT COUNT(*) FROM admin_notifications n "
    "WHERE $1::boolean IS NULL OR (n.acknowledged_at IS NOT NULL) = $1::boolean";
const std::string kNotificationByID = std::string(kNotificationColumns) + " WHERE n.id = $1";
// An earlier acknowledgement keeps its time.
constexpr const char* kAcknowledge =
    "UPDATE admin_notifications SET acknowledged_at = COALESCE(acknowledged_at, now()) "
    "WHERE id = $1 RETURNING id";

// Expects a JSON array of strings, and a NULL column gives an empty list. An element that is not a
// string makes get throw.
std::vector<std::string> serviceNames(const pqxx::field& field) {
  std::vector<std::string> names;
  if (field.is_null()) return names;
  for (const auto& name : nlohmann::json::parse(field.c_str())) {
    names.push_back(name.get<std::string>());
  }
  return names;
}

// Columns are read by position, so this order must match kNotificationColumns: 0 to 5 the
// notification, 6 to 9 its booking, 10 to 13 the customer's details. Adding a column in the middle
// shifts every index after it.
Notification readNotification(const pqxx::row& row) {
  Notification n;
  n.id = row[0].as<int64_t>();
  n.reason = row[1].as<std::string>();
  n.bookingId = Nullable<std::string>(row[2]);
  n.userId = row[3].as<std::string>();
  n.createdAt = db::ReadTime(row[4]);
  if (!row[5].is_null()) n.acknowledgedAt = db::ReadTime(row[5]);
  // Column 6 decides for the whole booking. When it is NULL, columns 7 to 9 are not read, since
  // converting a NULL with as would throw.
  if (!row[6].is_null()) {
    n.booking = NotifiedBooking{row[6].as<std::string>(), db::ReadTime(row[7]),
                                row[8].as<std::string>(), serviceNames(row[9])};
  }
  // The customer's id comes from the notification's own column 3, so a customer is filled in even
  // when columns 10 to 13 are all NULL.
  n.customer = Customer{n.userId, Nullable<std::string>(row[10]), Nullable<std::string>(row[11]),
                        Nullable<std::string>(row[12]), Nullable<std::string>(row[13])};
  return n;
}

// "true" or "false"; empty is absent (NULL: both).
std::optional<std::string> acknowledgedFilter(const http::Request& r) {
  std::string text = r.Query("acknowledged");
  if (text.empty()) return std::nullopt;
  // The match is exact, so "True" or "1" is refused here instead of reaching the boolean cast in
  // the SQL.
  if (text != "true" && text != "false") {
    http::Fail(400, "Invalid acknowledged, use true or false");
  }
  return text;
}

// The path's notification id: a positive whole number that fits the column.
std::optional<int64_t> notificationID(const std::string& text) {
  int64_t id = 0;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), id);
  // from_chars stops at the first character that is not part of a number, so "12a" leaves end
  // short of the text. Twenty nines overflow and set ec, while "0" and "-3" parse but fail the
  // last test.
  if (text.empty() || ec != std::errc() || end != text.data() + text.size() || id < 1) {
    return std::nullopt;
  }
  return id;
}

}  // namespace

// Gives code outside this file the same row reading; the row must come from a query that selects
// kNotificationColumns.
Notification ReadNotification(const pqxx::row& row) { return readNotification(row); }

void ListNotificationsHandler::operator()(http::ResponseWriter& w, http::Request& r) const {
  const std::optional<std::string> acknowledged = acknowledgedFilter(r);
  const Paging paging = ParsePaging(r);
  NotificationPage reply;
  // Counts all matches and not just this page, so a page past the last one still reports the real
  // total beside an empty list.
  reply.total = http::OrFailInternal("Failed to count notifications", [&] {
    return DB->Query(r.Ctx(), kCountNotifications, acknowledged)[0][0].as<int64_t>();
  });
  pqxx::result rows = http::OrFailInternal("Failed to fetch notifications", [&] {
    // Pages count from 1: page 3 at 20 per page skips 20 * 2 = 40 rows.
    return DB->Query(r.Ctx(), kNotificationPage, acknowledged, paging.perPage,
                     paging.perPage * (paging.page - 1));
  });
  // Conversion errors are caught apart from query errors, so each is reported under its own
  // message.
  http::OrFailInternal("Failed to scan notification row", [&] {
    for (const auto& row : rows) reply.notifications.push_back(readNotification(row));
  });
  reply.page = paging.page;
  reply.perPage = paging.perPage;
  reply.totalPages = TotalPages(reply.total, paging.perPage);
  http::WriteJSONValue(w, reply, 200);
}

void AcknowledgeNotificationHandler::operator()(http::ResponseWriter& w, http::Request& r) const {
  const std::string text = r.PathValue("id");
  const std::optional<int64_t> id = notificationID(text);
  // A malformed id gets the same answer as an unknown one, and no query is run for it.
  if (!id) http::Fail(404, "Notification not found");
  std::string failure = logger::Sprintf("Failed to acknowledge notification %s", text.c_str());
  // The UPDATE returns a row for every existing id, acknowledged before or not. No row therefore
  // means no such notification, and repeating the request succeeds again.
  bool found =
      http::OrFailInternal(failure, [&] { return !DB->Query(r.Ctx(), kAcknowledge, *id).empty(); });
  if (!found) http::Fail(404, "Notification not found");
  // The UPDATE returns only the id, so the full record is read afterwards. If the row has gone in
  // between, at(0) throws inside the wrapper and the request ends as an internal failure.
  Notification notification = http::OrFailInternal(
      failure, [&] { return readNotification(DB->Query(r.Ctx(), kNotificationByID, *id).at(0)); });
  http::WriteJSONValue(w, notification, 200);
}

}  // namespace bookings
