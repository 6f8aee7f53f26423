// POST /api/bookings: a customer books one or more services for one start time.
#include "backend/db/pool.h"
#include "backend/handlers/bookings/advance_notice.h"
#include "backend/handlers/bookings/booking_row.h"
#include "backend/handlers/bookings/bookings.h"
#include "backend/handlers/bookings/requests.h"
#include "backend/handlers/bookings/steps.h"
#include "backend/handlers/notifications/notifications.h"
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

constexpr Failure kMoreNoticeNeeded{
    400,
    "You must book at least 48 hours in advance. Complete more appointments to remove this "
    "requirement."};

// The caller's deposit counter; 0 when the caller has no users row or no
// value. A failed read fails the request: the transaction can't go on after it.
std::optional<Failure> readDepositsRequired(pqxx::work& tx, const std::string& userID,
                                            int& depositsRequired) {
  try {
    pqxx::result rows = tx.exec_params(kSelectDepositsRequired, userID);
    depositsRequired = rows.empty() || rows[0][0].is_null() ? 0 : rows[0][0].as<int>();
  } catch (const std::exception& e) {
    logger::Printf("Failed to read deposit counter of user %s: %s", userID.c_str(), e.what());
    return kInternalError;
  }
  return std::nullopt;
}

// The booking row, the notice rule, the service lines and the notification;
// the caller commits when nothing failed.
std::optional<Failure> createBooking(pqxx::work& tx, const std::string& userID,
                                     const CreateBookingRequest& request, Booking& booking) {
  timeutil::Nanos start = request.startTime->instant;
  try {
    booking = ReadReturnedBooking(tx.exec_params1(
        kInsertBooking, userID, timeutil::FormatForPostgres(start), request.notes, userID));
  } catch (const std::exception& e) {
    logger::Printf("Failed to create booking for user %s: %s", userID.c_str(), e.what());
    return kInternalError;
  }

  int depositsRequired = 0;
  if (auto failure = readDepositsRequired(tx, userID, depositsRequired)) return failure;
  if (NeedsMoreNotice(depositsRequired, start, Now())) return kMoreNoticeNeeded;

  for (const std::string& serviceID : request.serviceIDs) {
    try {
      tx.exec_params(kInsertServiceLine, booking.id, serviceID);
    } catch (const std::exception&) {
      return kInternalError;
    }
  }

  return RaiseNotification(tx, notifications::kPendingBooking, booking.id, userID);
}

// The committed booking's service lines, as far as they can be read: the
// booking stands whatever happens here.
void readServiceLines(Booking& booking) {
  pqxx::result rows;
  try {
    rows = db::DB->Query(kSelectServiceLines, booking.id);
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

void CreateBookingHandler(http::ResponseWriter& w, http::Request& r) {
  auto userID = mw::RequireUser(w, r);
  if (!userID) return;
  auto request = DecodeBody(w, r, ParseCreateBookingRequest);
  if (!request) return;
  if (auto failure = CheckStartTime(request->startTime, Now())) return failure->Send(w);
  if (request->serviceIDs.empty()) return http::Error(w, 400, "At least one service is required");

  Booking booking;
  auto failure =
      InTransaction([&](pqxx::work& tx) { return createBooking(tx, *userID, *request, booking); });
  if (failure) return failure->Send(w);

  readServiceLines(booking);
  http::WriteJSONValue(w, booking, 201);
}

}  // namespace bookings
