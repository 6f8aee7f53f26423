#pragma once
// The statements of the studio's inbox that other readers of notifications build on.

namespace bookings {

// A notification with its booking (null once the booking is gone), the names of
// the booking's services that have one, in line order, and its customer; read
// by ReadNotification.
inline constexpr const char* kNotificationColumns =
    "SELECT n.id, n.reason, n.booking_id, n.user_id, n.created_at, n.acknowledged_at, "
    "b.id, b.start_time, b.status, "
    "(SELECT COALESCE(json_agg(s.name ORDER BY bs.id), '[]')::text FROM booking_services bs "
    "JOIN services s ON s.id = bs.service_id WHERE bs.booking_id = b.id AND s.name IS NOT NULL), "
    "u.n_first_name, u.n_last_name, u.email, u.phone "
    "FROM admin_notifications n LEFT JOIN bookings b ON b.id = n.booking_id "
    "LEFT JOIN users u ON u.id = n.user_id";

}  // namespace bookings
