// POST /api/bookings: a customer books one or more services for one start time.
#include "backend/db/pool.h"
#include "backend/handlers/bookings/advance_notice.h"
#include "backend/handlers/bookings/bookings.h"
#include "backend/handlers/bookings/capacity.h"
#include "backend/handlers/bookings/idempotency.h"
#include "backend/handlers/bookings/opening_hours_rule.h"
#include "backend/handlers/bookings/requests.h"
#include "backend/handlers/bookings/steps.h"
#include "backend/handlers/bookings/store/bookings_store.h"
#include "backend/handlers/notifications/notifications.h"
#include "backend/mw/auth.h"

namespace bookings {
namespace {

// Each service is a row written and read back in the booking's transaction; no visit to the
// studio books more, and one request may not hold a connection for thousands of rows.
constexpr size_t kMaxServicesPerBooking = 50;
constexpr std::string_view kTooManyServices = "At most 50 services can be booked at once";

constexpr std::string_view kMoreNoticeNeeded =
    "You must book at least 48 hours in advance. Complete more appointments to remove this "
    "requirement.";

// The booking row, the notice rule, the service lines, the opening hours, the
// capacity and the notification; the caller commits when nothing failed.
Booking createBooking(db::Tx& tx, const std::string& userID, const CreateBookingRequest& request,
                      std::optional<long> capacity, const SlotSettings& slots) {
  timeutil::Nanos start = request.startTime->instant;
  Booking booking = store::InsertBooking(tx, userID, start, request.notes);

  int depositsRequired = store::DepositsRequired(tx, userID);
  if (NeedsMoreNotice(depositsRequired, start, Now())) http::Fail(400, kMoreNoticeNeeded);

  for (const std::string& serviceID : request.serviceIDs) {
    store::InsertServiceLine(tx, booking.id, serviceID);
  }

  if (slots.withinOpeningHours) CheckWithinOpeningHours(tx, booking.id, slots);
  if (capacity) CheckCapacity(tx, booking.id, *capacity);
  store::RaiseNotification(tx, notifications::kPendingBooking, booking.id, userID);
  return booking;
}

// The 201 reply of a creation whose reply is kept: made before the commit, so
// that it is kept in the booking's transaction, and so the service lines are
// read inside it. Here a failed read fails the request, which keeps nothing.
KeptReply createdReply(db::Tx& tx, Booking& booking) {
  booking.services = store::ServiceLines(tx, booking.id);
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
    store::AppendServiceLinesOrSkip(*DB, r.Ctx(), booking);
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
