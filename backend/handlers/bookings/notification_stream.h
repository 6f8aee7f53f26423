#pragma once
// GET /api/admin/notifications/stream: the studio's inbox, live, as Server-Sent Events.
#include <memory>

#include "backend/db/pool.h"
#include "backend/handlers/bookings/notification_feed.h"
#include "backend/handlers/bookings/notification_listener.h"
#include "backend/http/request.h"
#include "backend/http/response.h"

namespace bookings {

// Each notification committed from now on, by any instance, as an event "notification" with
// the notification's id and its inbox item. With Last-Event-ID, first those after that id, from
// the table. 503 once NOTIFICATION_STREAMS streams are open on this instance.
class StreamNotificationsHandler final {
 public:
  StreamNotificationsHandler(std::shared_ptr<db::ConnectionPool> DB,
                             std::shared_ptr<NotificationFeed> feed,
                             std::shared_ptr<NotificationListener> listener)
      : DB(std::move(DB)), feed(std::move(feed)), listener(std::move(listener)) {}
  void operator()(http::ResponseWriter& w, http::Request& r) const;

 private:
  std::shared_ptr<db::ConnectionPool> DB;
  std::shared_ptr<NotificationFeed> feed;
  std::shared_ptr<NotificationListener> listener;
};

}  // namespace bookings
