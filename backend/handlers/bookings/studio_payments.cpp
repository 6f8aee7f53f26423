// POST /api/admin/bookings/{id}/payments and POST /api/admin/payments/{id}/refund:
// the payments taken and given back at the studio's desk. Both are retry-safe
// with an Idempotency-Key, as booking creation is, so a desk terminal that
// retries never records or refunds twice.
#include "backend/handlers/bookings/bookings.h"
#include "backend/handlers/bookings/idempotency.h"
#include "backend/handlers/bookings/payment_record.h"
#include "backend/handlers/bookings/steps.h"
#include "backend/handlers/bookings/store/studio_store.h"
#include "backend/handlers/bookings/studio_requests.h"
#include "backend/mw/auth.h"

namespace bookings {
namespace {

// The request's run-once identity, without an Idempotency-Key none. The
// fingerprint covers the route and its identifier as well as the body, so a
// key reused on another route or booking is a different request (422).
std::optional<IdempotentRequest> onceOf(const http::Request& r, const std::string& userID,
                                        const std::string& body, std::chrono::hours ttl) {
  std::optional<std::string> key = IdempotencyKeyOf(r);
  if (!key) return std::nullopt;
  return MakeIdempotentRequest(userID, *key, r.Method() + " " + r.Path() + "\n" + body, ttl);
}

// Runs write in one transaction and sends its reply; with once, the reply is
// kept with the key in that transaction, and a request whose key was used
// gets the kept reply instead.
void respondOnce(db::ConnectionPool& pool, http::Request& r, http::ResponseWriter& w,
                 const std::optional<IdempotentRequest>& once,
                 const std::function<KeptReply(db::Tx&)>& write) {
  KeptReply reply;
  bool replayed = false;
  InTransaction(pool, r.Ctx(), [&](db::Tx& tx) {
    replayed = false;
    if (once) {
      if (std::optional<KeptReply> kept = ClaimKey(tx, *once)) {
        reply = *kept;
        replayed = true;
        return;
      }
    }
    reply = write(tx);
    if (once) KeepReply(tx, *once, reply);
  });
  SendReply(w, reply, replayed);
}

// The kept reply of a request that already ran, sent; false when there is none.
bool replayedKept(db::ConnectionPool& pool, http::Request& r, http::ResponseWriter& w,
                  const std::optional<IdempotentRequest>& once) {
  if (!once) return false;
  std::optional<KeptReply> kept = FindKeptReply(pool, r.Ctx(), *once);
  if (!kept) return false;
  SendReply(w, *kept, true);
  return true;
}

}  // namespace

void RecordPaymentHandler::operator()(http::ResponseWriter& w, http::Request& r) const {
  const std::string bookingID = r.PathValue("id");
  const std::string userID = mw::UserID(r);
  const std::string body = r.ReadBody();
  const auto once = onceOf(r, userID, body, settings.idempotencyTtl);
  if (replayedKept(*DB, r, w, once)) return;
  const NewPayment payment = ParseNewPayment(body);

  respondOnce(*DB, r, w, once, [&](db::Tx& tx) {
    if (!store::LockBookingForPayment(tx, bookingID)) http::Fail(404, "Booking not found");
    return JsonReply(store::InsertPayment(tx, bookingID, payment, userID), 201);
  });
}

void RefundPaymentHandler::operator()(http::ResponseWriter& w, http::Request& r) const {
  const std::string paymentID = r.PathValue("id");
  if (paymentID.empty() || !IsStorableText(paymentID)) http::Fail(404, "Payment not found");
  const std::string userID = mw::UserID(r);
  const std::string body = r.ReadBody();
  const auto once = onceOf(r, userID, body, settings.idempotencyTtl);
  if (replayedKept(*DB, r, w, once)) return;

  respondOnce(*DB, r, w, once, [&](db::Tx& tx) {
    const std::optional<std::string> status = store::LockPaymentStatus(tx, paymentID);
    if (!status) http::Fail(404, "Payment not found");
    if (*status == "refunded") http::Fail(409, "Payment already refunded");
    if (*status != "completed") http::Fail(409, "Only a completed payment can be refunded");
    return JsonReply(store::RefundPayment(tx, paymentID), 200);
  });
}

}  // namespace bookings
