#pragma once
// The studio's notifications inbox: what customers did that the studio must see.
#include <memory>
#include <pqxx/pqxx>

#include "backend/db/pool.h"
#include "backend/handlers/bookings/notification_record.h"
#include "backend/http/request.h"
#include "backend/http/response.h"

namespace bookings {

// GET /api/admin/notifications: one page, newest first, each with its booking
// (null once gone) and customer; ?acknowledged=true|false narrows.
class ListNotificationsHandler final {
 public:
  explicit ListNotificationsHandler(std::shared_ptr<db::ConnectionPool> DB) : DB(std::move(DB)) {}
  void operator()(http::ResponseWriter& w, http::Request& r) const;

 private:
  std::shared_ptr<db::ConnectionPool> DB;
};

// POST /api/admin/notifications/{id}/acknowledge: marks it seen; an earlier
// acknowledgement keeps its time. 200 with the notification.
class AcknowledgeNotificationHandler final {
 public:
  explicit AcknowledgeNotificationHandler(std::shared_ptr<db::ConnectionPool> DB)
      : DB(std::move(DB)) {}
  void operator()(http::ResponseWriter& w, http::Request& r) const;

 private:
  std::shared_ptr<db::ConnectionPool> DB;
};

}  // namespace bookings
