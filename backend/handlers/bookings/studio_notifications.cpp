// GET /api/admin/notifications and POST /api/admin/notifications/{id}/acknowledge:
// the studio's inbox of what customers did, newest first.
#include <charconv>

#include "backend/handlers/bookings/list.h"
#include "backend/handlers/bookings/notification_record.h"
#include "backend/handlers/bookings/records.h"
#include "backend/handlers/bookings/store/studio_store.h"
#include "backend/handlers/bookings/studio_notifications.h"

namespace bookings {
namespace {

// "true" or "false"; empty is absent (NULL: both).
std::optional<std::string> acknowledgedFilter(const http::Request& r) {
  std::string text = r.Query("acknowledged");
  if (text.empty()) return std::nullopt;
  if (text != "true" && text != "false") {
    http::Fail(400, "Invalid acknowledged, use true or false");
  }
  return text;
}

// The path's notification id: a positive whole number that fits the column.
std::optional<int64_t> notificationID(const std::string& text) {
  int64_t id = 0;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), id);
  if (text.empty() || ec != std::errc() || end != text.data() + text.size() || id < 1) {
    return std::nullopt;
  }
  return id;
}

}  // namespace

void ListNotificationsHandler::operator()(http::ResponseWriter& w, http::Request& r) const {
  const std::optional<std::string> acknowledged = acknowledgedFilter(r);
  const Paging paging = ParsePaging(r);
  NotificationPage reply;
  reply.total = store::CountNotifications(*DB, r.Ctx(), acknowledged);
  reply.notifications = store::NotificationsOnPage(*DB, r.Ctx(), acknowledged, paging);
  reply.page = paging.page;
  reply.perPage = paging.perPage;
  reply.totalPages = TotalPages(reply.total, paging.perPage);
  http::WriteJSONValue(w, reply, 200);
}

void AcknowledgeNotificationHandler::operator()(http::ResponseWriter& w, http::Request& r) const {
  const std::string text = r.PathValue("id");
  const std::optional<int64_t> id = notificationID(text);
  if (!id) http::Fail(404, "Notification not found");
  if (!store::AcknowledgeNotification(*DB, r.Ctx(), *id, text)) {
    http::Fail(404, "Notification not found");
  }
  http::WriteJSONValue(w, store::NotificationByID(*DB, r.Ctx(), *id, text), 200);
}

}  // namespace bookings
