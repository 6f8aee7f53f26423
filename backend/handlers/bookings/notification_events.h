#pragma once
// Notifications as Server-Sent Events: the inbox item (store/rows.h) on one line.
#include <cstdint>
#include <pqxx/pqxx>
#include <string>
#include <vector>

#include "backend/handlers/bookings/notification_feed.h"

namespace bookings {

// The events of the rows of a statement that begins with kNotificationColumns, in their order;
// throws when a row can't be read.
std::vector<NotificationEvent> NotificationEvents(const pqxx::result& rows);

}  // namespace bookings
