#pragma once
// The statements of the live stream of notifications.
#include <string>

#include "backend/handlers/bookings/store/notification_sql.h"

namespace bookings {

// The channel the schema's trigger on admin_notifications notifies, with the new row's id.
inline constexpr const char* kNotificationChannel = "admin_notifications";

// The newest ids, to start from: every id above the highest less $1 that is present.
// The ones missing below the highest may belong to transactions not yet committed.
inline constexpr const char* kRecentNotificationIDs =
    "SELECT id FROM admin_notifications "
    "WHERE id > (SELECT COALESCE(MAX(id), 0) FROM admin_notifications) - $1 ORDER BY id";

// What committed since the last fetch: the ids above $1 (the highest delivered) and
// the ids of $2 (below it, missing when it was read), in id order, $3 at most.
inline const std::string kNotificationsSince =
    std::string(kNotificationColumns) +
    " WHERE n.id > $1 OR n.id = ANY($2::bigint[]) ORDER BY n.id LIMIT $3";

// A reconnecting client's replay: the ids above $1 up to $2 (the highest the live feed had
// delivered when the client joined), less $3 (those still missing then, which the live
// feed delivers when they commit), in id order, $4 at most.
inline const std::string kNotificationsReplay =
    std::string(kNotificationColumns) +
    " WHERE n.id > $1 AND n.id <= $2 AND n.id <> ALL($3::bigint[]) ORDER BY n.id LIMIT $4";

}  // namespace bookings
