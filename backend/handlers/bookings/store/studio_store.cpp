/*
 * Runs the statements behind the service catalogue, desk payments and notifications inbox, and
 * turns their rows into records. Catalogue and inbox functions take the pool and run one statement
 * per call, so nothing holds between two calls. Payment functions take the caller's transaction
 * instead: a lock function comes first, then the write in the same transaction, because the row
 * lock ends with it. An id that matches no row comes back as nullopt or false from the lock and
 * acknowledge functions, leaving the reply to the caller.
 */
#include "backend/handlers/bookings/store/studio_store.h"

#include "backend/db/read.h"
#include "backend/handlers/bookings/nullable.h"
#include "backend/handlers/bookings/store/rows.h"
#include "backend/handlers/bookings/store/sql.h"
#include "backend/http/status_error.h"
#include "backend/logger/logger.h"

namespace bookings::store {
namespace {

// A number bound as text: the statement runner checks optional texts only.
std::optional<std::string> asText(const std::optional<int64_t>& number) {
  // An absent number stays absent and is bound as NULL, while 0 becomes "0" and counts as given.
  if (!number) return std::nullopt;
  return std::to_string(*number);
}

// The written service, or nullopt when no row has the id.
std::optional<ServiceRecord> writtenService(const pqxx::result& rows) {
  if (rows.empty()) return std::nullopt;
  // Wrapped apart from the statement, so the log tells a row that can't be read from a write that
  // failed.
  return http::OrFailInternal("Failed to read the written service",
                              [&] { return ReadServiceRecord(rows[0]); });
}

}  // namespace

// ---- Catalogue

std::vector<ServiceRecord> ActiveServices(db::ConnectionPool& pool, const context::Context& ctx) {
  return http::OrFailInternal("Failed to fetch services", [&] {
    std::vector<ServiceRecord> out;
    for (const auto& row : pool.Query(ctx, sql::kActiveServices)) {
      out.push_back(ReadServiceRecord(row));
    }
    return out;
  });
}

std::optional<ServiceRecord> InsertService(db::ConnectionPool& pool, const context::Context& ctx,
                                           const ServiceFields& fields) {
  pqxx::result rows = http::OrFailInternal("Failed to create service", [&] {
    return pool.Query(ctx, sql::kInsertService, fields.name, fields.description, fields.price,
                      asText(fields.durationMinutes));
  });
  return writtenService(rows);
}

// Absent fields reach the statement as NULL and keep their column: with only a duration of 45
// given, "45" is bound for it and NULL for the rest.
std::optional<ServiceRecord> UpdateService(db::ConnectionPool& pool, const context::Context& ctx,
                                           const std::string& id, const ServiceFields& fields) {
  pqxx::result rows =
      http::OrFailInternal(logger::Sprintf("Failed to update service %s", id.c_str()), [&] {
        return pool.Query(ctx, sql::kUpdateService, id, fields.name, fields.description,
                          fields.price, asText(fields.durationMinutes));
      });
  return writtenService(rows);
}

std::optional<ServiceRecord> DeactivateService(db::ConnectionPool& pool,
                                               const context::Context& ctx, const std::string& id) {
  pqxx::result rows =
      http::OrFailInternal(logger::Sprintf("Failed to deactivate service %s", id.c_str()),
                           [&] { return pool.Query(ctx, sql::kDeactivateService, id); });
  return writtenService(rows);
}

// Ids that are unknown or inactive are simply missing from the result, and an id given twice
// yields one service, so a caller must compare by id rather than by position or count. When no
// service matches there is no row to carry the counter, and depositsRequired stays 0 whoever the
// caller is.
BookableServices ReadBookableServices(db::ConnectionPool& pool, const context::Context& ctx,
                                      const std::vector<std::string>& ids,
                                      const std::optional<std::string>& caller) {
  return http::OrFailInternal("Failed to fetch services", [&] {
    BookableServices found;
    for (const auto& row :
         pool.Query(ctx, sql::kSelectAvailabilityServices, db::TextArrayLiteral(ids), caller)) {
      found.services.push_back(
          BookableService{row["id"].as<std::string>(), Nullable<int>(row["duration_minutes"])});
      // PostgreSQL names the subquery's column after the column it selects. Each row repeats the
      // same counter, so overwriting it changes nothing.
      found.depositsRequired = Nullable<int>(row["deposits_required"]).value_or(0);
    }
    return found;
  });
}

// ---- Payments at the desk

namespace {

std::string recordFailure(const std::string& bookingID) {
  return logger::Sprintf("Failed to record a payment for booking %s", bookingID.c_str());
}

std::string refundFailure(const std::string& paymentID) {
  return logger::Sprintf("Failed to refund payment %s", paymentID.c_str());
}

}  // namespace

// False means that the booking doesn't exist. The key share lock holds off a delete until the
// transaction ends, yet lets two payments for one booking go on side by side.
bool LockBookingForPayment(db::Tx& tx, const std::string& bookingID) {
  return http::OrFailInternal(recordFailure(bookingID),
                              [&] { return !tx.Exec(sql::kBookingExists, bookingID).empty(); });
}

RecordedPayment InsertPayment(db::Tx& tx, const std::string& bookingID, const NewPayment& payment,
                              const std::string& userID) {
  return http::OrFailInternal(recordFailure(bookingID), [&] {
    return ReadRecordedPayment(tx.Exec1(sql::kInsertPayment, bookingID, payment.paymentType,
                                        payment.paymentMethod, payment.amount, userID));
  });
}

// A second refund of the same payment waits here until the first transaction ends, then reads the
// status that one left.
std::optional<std::string> LockPaymentStatus(db::Tx& tx, const std::string& paymentID) {
  pqxx::result rows = http::OrFailInternal(
      refundFailure(paymentID), [&] { return tx.Exec(sql::kLockPaymentStatus, paymentID); });
  if (rows.empty()) return std::nullopt;
  return rows[0]["status"].as<std::string>();
}

// Takes no expected status: the caller judges the one from LockPaymentStatus first, while that
// lock still holds.
RecordedPayment RefundPayment(db::Tx& tx, const std::string& paymentID) {
  return http::OrFailInternal(refundFailure(paymentID), [&] {
    return ReadRecordedPayment(tx.Exec1(sql::kRefundPayment, paymentID));
  });
}

// ---- Notifications inbox

int64_t CountNotifications(db::ConnectionPool& pool, const context::Context& ctx,
                           const std::optional<std::string>& acknowledged) {
  // COUNT(*) gives one row even for an empty table, so at(0) finds a total of 0.
  return http::OrFailInternal("Failed to count notifications", [&] {
    return pool.Query(ctx, sql::kCountNotifications, acknowledged).at(0)["total"].as<int64_t>();
  });
}

std::vector<Notification> NotificationsOnPage(db::ConnectionPool& pool, const context::Context& ctx,
                                              const std::optional<std::string>& acknowledged,
                                              const Paging& paging) {
  // Pages count from 1: page 3 with 20 per page skips 20 * (3 - 1) = 40 rows.
  pqxx::result rows = http::OrFailInternal("Failed to fetch notifications", [&] {
    return pool.Query(ctx, sql::kNotificationPage, acknowledged, paging.perPage,
                      paging.perPage * (paging.page - 1));
  });
  return http::OrFailInternal("Failed to scan notification row", [&] {
    std::vector<Notification> out;
    for (const auto& row : rows) out.push_back(ReadNotification(row));
    return out;
  });
}

// The update returns the id for an already acknowledged notification too, so repeating the call
// still gives true. The number is what the statement gets; text only goes into the log line.
bool AcknowledgeNotification(db::ConnectionPool& pool, const context::Context& ctx, int64_t id,
                             const std::string& text) {
  return http::OrFailInternal(
      logger::Sprintf("Failed to acknowledge notification %s", text.c_str()),
      [&] { return !pool.Query(ctx, sql::kAcknowledge, id).empty(); });
}

// Meant to follow an AcknowledgeNotification that returned true, hence the same log line. Without
// a row, at(0) throws and the request fails as an internal error rather than as not found.
Notification NotificationByID(db::ConnectionPool& pool, const context::Context& ctx, int64_t id,
                              const std::string& text) {
  return http::OrFailInternal(
      logger::Sprintf("Failed to acknowledge notification %s", text.c_str()),
      [&] { return ReadNotification(pool.Query(ctx, sql::kNotificationByID, id).at(0)); });
}

}  // namespace bookings::store
