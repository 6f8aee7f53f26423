#pragma once
// The catalogue, the payments taken at the studio's desk and the studio's
// notifications inbox. Each function runs its statements and returns records;
// when a statement or a row fails, it ends the request by throwing
// http::StatusError with the log line of its step.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "backend/db/pool.h"
#include "backend/handlers/bookings/list.h"
#include "backend/handlers/bookings/notification_record.h"
#include "backend/handlers/bookings/payment_record.h"
#include "backend/handlers/bookings/service_record.h"
#include "backend/handlers/bookings/studio_requests.h"

namespace bookings::store {

// ---- Catalogue

// The active services, by name.
std::vector<ServiceRecord> ActiveServices(db::ConnectionPool& pool, const context::Context& ctx);

// The written service with is_active; nullopt when no service has the id.
std::optional<ServiceRecord> InsertService(db::ConnectionPool& pool, const context::Context& ctx,
                                           const ServiceFields& fields);
std::optional<ServiceRecord> UpdateService(db::ConnectionPool& pool, const context::Context& ctx,
                                           const std::string& id, const ServiceFields& fields);
std::optional<ServiceRecord> DeactivateService(db::ConnectionPool& pool,
                                               const context::Context& ctx, const std::string& id);

// A requested service that can be booked; no duration when its row has none.
struct BookableService {
  std::string id;
  std::optional<int> durationMinutes;
};
// The bookable services of ids and the caller's deposit counter (0 without a
// caller or a value).
struct BookableServices {
  std::vector<BookableService> services;
  int depositsRequired = 0;
};
BookableServices ReadBookableServices(db::ConnectionPool& pool, const context::Context& ctx,
                                      const std::vector<std::string>& ids,
                                      const std::optional<std::string>& caller);

// ---- Payments at the desk

// Each logged "Failed to record a payment for booking %s".
bool LockBookingForPayment(db::Tx& tx, const std::string& bookingID);
RecordedPayment InsertPayment(db::Tx& tx, const std::string& bookingID, const NewPayment& payment,
                              const std::string& userID);
// Each logged "Failed to refund payment %s". The locked payment's status,
// nullopt when there is none.
std::optional<std::string> LockPaymentStatus(db::Tx& tx, const std::string& paymentID);
RecordedPayment RefundPayment(db::Tx& tx, const std::string& paymentID);

// ---- Notifications inbox

// acknowledged: "true", "false", or nullopt for all.
int64_t CountNotifications(db::ConnectionPool& pool, const context::Context& ctx,
                           const std::optional<std::string>& acknowledged);
std::vector<Notification> NotificationsOnPage(db::ConnectionPool& pool, const context::Context& ctx,
                                              const std::optional<std::string>& acknowledged,
                                              const Paging& paging);
// False when no notification has the id; text is the id as the path gave it.
bool AcknowledgeNotification(db::ConnectionPool& pool, const context::Context& ctx, int64_t id,
                             const std::string& text);
Notification NotificationByID(db::ConnectionPool& pool, const context::Context& ctx, int64_t id,
                              const std::string& text);

}  // namespace bookings::store
