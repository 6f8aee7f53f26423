#pragma once
// The JSON records of the studio's notifications inbox.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "backend/handlers/bookings/records.h"
#include "backend/http/json.h"
#include "backend/timeutil/time.h"

namespace bookings {

// The booking a notification is about, while it exists.
struct NotifiedBooking {
  std::string id;
  timeutil::Time startTime;
  std::string status;
  std::vector<std::string> services;  // the names of its services, in line order
  void WriteJson(http::JsonWriter& json) const;
};

struct Notification {
  int64_t id = 0;
  std::string reason;
  std::optional<std::string> bookingId;  // null once the booking is gone
  std::string userId;
  timeutil::Time createdAt;
  std::optional<timeutil::Time> acknowledgedAt;  // null while open
  std::optional<NotifiedBooking> booking;        // null once the booking is gone
  Customer customer;
  void WriteJson(http::JsonWriter& json) const;
};

// One page of notifications; an empty page is [].
struct NotificationPage {
  std::vector<Notification> notifications;
  int64_t total = 0;
  int64_t page = 0;
  int64_t perPage = 0;
  int64_t totalPages = 0;
  void WriteJson(http::JsonWriter& json) const;
};

}  // namespace bookings
