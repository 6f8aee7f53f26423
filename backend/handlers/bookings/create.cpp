// POST /api/bookings: a customer books one or more services for one start time.
#include "backend/db/pool.h"
#include "backend/handlers/bookings/advance_notice.h"
#include "backend/handlers/bookings/booking_row.h"
#include "backend/handlers/bookings/bookings.h"
#include "backend/handlers/bookings/capacity.h"
#include "backend/handlers/bookings/idempotency.h"
#include "backend/handlers/bookings/opening_hours_rule.h"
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

// Each service is a row written and read back in the booking's transaction; no visit to the
// studio books more, and one request may not hold a connection for thousands of rows.
constexpr size_t kMaxServicesPerBooking = 50;
constexpr std::string_view kTooManyServices = "At most 50 services can be booked at once";

constexpr std::string_view kMoreNoticeNeeded =
    "You must book at least 48 hours in advance. Complete more appointments to remove this "
    "requirement.";

// The caller's deposit counter; 0 when the caller has no users row or no
// value. A failed read fails the request: the transaction can't go on after it.
int readDepositsRequired(db::Tx& tx, const std::string& userID) {
  return http::OrFailInternal(
      logger::Sprintf("Failed to read deposit counter of user %s", userID.c_str()), [&] {
        pqxx::result rows = tx.Exec(kSelectDepositsRequired, userID);
        return rows.empty() || rows[0][0].is_null() ? 0 : rows[0][0].as<int>();
      });
}

// The booking row, the notice rule, the service lines, the opening hours, the
// capacity and the notification; the caller commits when nothing failed.
Booking createBooking(db::Tx& tx, const std::string& userID, const CreateBookingRequest& request,
                      std::optional<long> capacity, const SlotSettings& slots) {
  timeutil::Nanos start = request.startTime->instant;
  Booking booking = http::OrFailInternal(
      logger::Sprintf("Failed to create booking for user %s", userID.c_str()), [&] {
        return ReadReturnedBooking(tx.Exec1(
            kInsertBooking, userID, timeutil::FormatForPostgres(start), request.notes, userID));
      });

  int depositsRequired = readDepositsRequired(tx, userID);
  if (NeedsMoreNotice(depositsRequired, start, Now())) http::Fail(400, kMoreNoticeNeeded);

  for (const std::string& serviceID : request.serviceIDs) {
    try {
      tx.Exec(kInsertServiceLine, booking.id, serviceID);
    } catch (const std::exception&) {
      http::Fail(500, http::kInternalServerError);
    }
  }

  if (slots.withinOpeningHours) CheckWithinOpeningHours(tx, booking.id, slots);
  if (capacity) CheckCapacity(tx, booking.id, *capacity);
  RaiseNotification(tx, notifications::kPendingBooking, booking.id, userID);
  return booking;
}

// Appends the service lines of rows to the booking, as far as they can be
// read; false when one can't.
bool appendServiceLines(const pqxx::result& rows, Booking& booking) {
  for (const auto& row : rows) {
    try {
      booking.services.push_back(ReadServiceLine(row));
    } catch (const std::exception& e) {
      logger::Printf("Failed to read service lines of booking %s: %s", booking.id.c_str(),
                     e.what());
      return false;
    }
  }
  return true;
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
  appendServiceLines(rows, booking);
}

// The 201 reply of a creation whose reply is kept: made before the commit, so
// that it is kept in the booking's transaction, and so the service lines are
// read inside it. Here a failed read fails the request, which keeps nothing.
KeptReply createdReply(db::Tx& tx, Booking& booking) {
  std::string failure =
      logger::Sprintf("Failed to read service lines of booking %s", booking.id.c_str());
  pqxx::result rows =
      http::OrFailInternal(failure, [&] { return tx.Exec(kSelectServiceLines, booking.id); });
  if (!appendServiceLines(rows, booking)) http::FailInternal(failure);
  return JsonReply(booking, 201);
}

}  // namespace

void CreateBookingHandler::operator()(http::ResponseWriter& w, http::Request& r) const {
  std::string userID = mw::UserID(r);
  std::optional<std::string> key = IdempotencyKeyOf(r);
  std::string body = r.ReadBody();
  std::optional<IdempotentRequest> once;
  if (key) {
    once = MakeIdempotentRequest(userID, *key, body, settings.idempotencyTtl);
    // A retry whose booking stands gets its reply, even once its start time has passed.
    if (auto kept = FindKeptReply(*DB, r.Ctx(), *once)) return SendReply(w, *kept, true);
  }
  auto request = Decode(body, ParseCreateBookingRequest);
  CheckStartTime(request.startTime, Now());
  if (request.serviceIDs.empty()) http::Fail(400, "At least one service is required");
  if (request.serviceIDs.size() > kMaxServicesPerBooking) http::Fail(400, kTooManyServices);

  if (!once) {
    Booking booking;
    InTransaction(*DB, r.Ctx(), [&](db::Tx& tx) {
      booking = createBooking(tx, userID, request, settings.capacity, slots);
    });
    readServiceLines(*DB, r.Ctx(), booking);
    return http::WriteJSONValue(w, booking, 201);
  }

  KeptReply reply;
  bool replayed = false;
  InTransaction(*DB, r.Ctx(), [&](db::Tx& tx) {
    std::optional<KeptReply> kept = ClaimKey(tx, *once);
    replayed = kept.has_value();
    if (replayed) {
      reply = *kept;
      return;
    }
    Booking booking = createBooking(tx, userID, request, settings.capacity, slots);
    reply = createdReply(tx, booking);
    KeepReply(tx, *once, reply);
  });
  SendReply(w, reply, replayed);
}

}  // namespace bookings
