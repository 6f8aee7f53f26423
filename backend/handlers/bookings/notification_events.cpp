/*
 * Turns database rows into events ready to send: each row is read into a notification, written as
 * JSON and framed as event text under its id, in row order.
 */
#include "backend/handlers/bookings/notification_events.h"

#include "backend/handlers/bookings/store/rows.h"
#include "backend/http/json.h"

namespace bookings {

std::vector<NotificationEvent> NotificationEvents(const pqxx::result& rows) {
  std::vector<NotificationEvent> events;
  events.reserve(rows.size());
  for (const auto& row : rows) {
    Notification notification = ReadNotification(row);
    http::JsonWriter json;
    json.Value(notification);
    events.push_back({notification.id, NotificationEventText(notification.id, json.Take())});
  }
  return events;
}

}  // namespace bookings
