// POST /api/bookings: a customer books one or more services for one start time.
#include "backend/db/pool.h"
#include "backend/handlers/bookings/advance_notice.h"
#include "backend/handlers/bookings/booking_row.h"
#include "backend/handlers/bookings/bookings.h"
#include "backend/handlers/bookings/requests.h"
#include "backend/handlers/bookings/steps.h"
#include "backend/handlers/notifications/notifications.h"
#include "backend/logger/logger.h"
#include "backend/mw/auth.h"

namespace bookings {
namespace {

constexpr const char* kInsertBooking =
    "INSERT INTO bookings (user_id, start_time, notes, created_by) VALUES ($1, $2, $3, $4) "
    "RETURNING id, user_id, start_time, status, notes, created_at, updated_at, created_by";
constexpr const char* kSelectDepositsRequired = "SELECT deposits_required FROM users WHERE id = $1";
constexpr const char* kInsertServiceLine =
    "INSERT INTO booking_services (booking_id, service_id) VALUES ($1, $2)";
constexpr const char* kSelectServiceLines =
    "SELECT bs.booking_id, bs.service_id, bs.override_price, bs.override_duration_minutes, "
    "s.name, s.description, s.price, s.duration_minutes "
    "FROM booking_services bs JOIN services s ON bs.service_id = s.id "
    "WHERE bs.booking_id = $1";

constexpr std::string_view kMoreNoticeNeeded =
    "You must book at least 48 hours in advance. Complete more appointments to remove this "
    "requirement.";

// The caller's deposit counter; 0 when the caller has no users row or no
// value. A failed read fails the request: the transaction can't go on after it.
int readDepositsRequired(pqxx::work& tx, const std::string& userID) {
  return http::OrFailInternal(
      logger::Sprintf("Failed to read deposit counter of user %s", userID.c_str()), [&] {
        pqxx::result rows = tx.exec_params(kSelectDepositsRequired, userID);
        return rows.empty() || rows[0][0].is_null() ? 0 : rows[0][0].as<int>();
      });
}

// The booking row, the notice rule, the service lines and the notification;
// the caller commits when nothing failed.
Booking createBooking(pqxx::work& tx, const std::string& userID,
                      const CreateBookingRequest& request) {
  timeutil::Nanos start = request.startTime->instant;
  Booking booking = http::OrFailInternal(
      logger::Sprintf("Failed to create booking for user %s", userID.c_str()), [&] {
        return ReadReturnedBooking(tx.exec_params1(
            kInsertBooking, userID, timeutil::FormatForPostgres(start), request.notes, userID));
      });

  int depositsRequired = readDepositsRequired(tx, userID);
  if (NeedsMoreNotice(depositsRequired, start, Now())) http::Fail(400, kMoreNoticeNeeded);

  for (const std::string& serviceID : request.serviceIDs) {
    try {
      tx.exec_params(kInsertServiceLine, booking.id, serviceID);
    } catch (const std::exception&) {
      http::Fail(500, http::kInternalServerError);
    }
  }

  RaiseNotification(tx, notifications::kPendingBooking, booking.id, userID);
  return booking;
}

// The committed booking's service lines, as far as they can be read: the
// booking stands whatever happens here.
void readServiceLines(db::ConnectionPool& pool, const context::Context& ctx, Booking& booking) {
  pqxx::result rows;
  try {
    rows = pool.Query(ctx, kSelectServiceLines, booking.id);
  } catch (const std::exception& e) {
    logger::Printf("Failed to read service lines of booking %s: %s", booking.id.c_str(), e.what());
    return;
  }
  for (const auto& row : rows) {
    try {
      booking.services.push_back(ReadServiceLine(row));
    } catch (const std::exception& e) {
      logger::Printf("Failed to read service lines of booking %s: %s", booking.id.c_str(),
                     e.what());
      return;
    }
  }
}

}  // namespace

void CreateBookingHandler::operator()(http::ResponseWriter& w, http::Request& r) const {
  std::string userID = mw::UserID(r);
  auto request = DecodeBody(r, ParseCreateBookingRequest);
  CheckStartTime(request.startTime, Now());
  if (request.serviceIDs.empty()) http::Fail(400, "At least one service is required");

  Booking booking;
  InTransaction(*DB, r.Ctx(),
                [&](pqxx::work& tx) { booking = createBooking(tx, userID, request); });

  readServiceLines(*DB, r.Ctx(), booking);
  http::WriteJSONValue(w, booking, 201);
}

}  // namespace bookings
