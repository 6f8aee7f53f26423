/*
 * Writes the inbox records as JSON, nested: a page writes its notifications, and a notification
 * its booking and customer.
 */
#include "backend/handlers/bookings/notification_record.h"

namespace bookings {

void NotifiedBooking::WriteJson(http::JsonWriter& json) const {
  json.BeginObject()
      .Member("id", id)
      .Member("start_time", startTime)
      .Member("status", status)
      .Member("services", services)
      .EndObject();
}

// A live stream event carries this same object as its data, so a change here alters both.
void Notification::WriteJson(http::JsonWriter& json) const {
  json.BeginObject()
      .Member("id", id)
      .Member("reason", reason)
      .Member("booking_id", bookingId)
      .Member("user_id", userId)
      .Member("created_at", createdAt)
      .Member("acknowledged_at", acknowledgedAt)
      .Member("booking", booking)
      .Member("customer", customer)
      .EndObject();
}

// Keys here are camelCase (perPage), while an item's are snake_case (user_id).
void NotificationPage::WriteJson(http::JsonWriter& json) const {
  json.BeginObject()
      .Member("notifications", notifications)
      .Member("total", total)
      .Member("page", page)
      .Member("perPage", perPage)
      .Member("totalPages", totalPages)
      .EndObject();
}

}  // namespace bookings
