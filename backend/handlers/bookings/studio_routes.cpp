// The studio's routes: administrators only. The caller's identity and role are
// checked before anything else, so that nobody else learns which identifiers exist.
#include "backend/handlers/bookings/bookings.h"
#include "backend/handlers/bookings/notification_stream.h"
#include "backend/handlers/bookings/studio_notifications.h"
#include "backend/mw/auth.h"

namespace bookings {
namespace {

// The write bodies are small JSON objects; this leaves room for long descriptions.
constexpr size_t kStudioBodyLimit = 64 * 1024;

}  // namespace

void RegisterStudioRoutes(http::Router& router, const Deps& deps) {
  const std::vector<http::Step> admin = {mw::RequireUser, mw::RequireAdmin};
  router.Handle("POST", "/api/services", CreateServiceHandler(deps.DB),
                {.bodyLimit = kStudioBodyLimit, .steps = admin});
  router.Handle("PUT", "/api/services/{id}", UpdateServiceHandler(deps.DB),
                {.bodyLimit = kStudioBodyLimit, .steps = admin});
  router.Handle("DELETE", "/api/services/{id}", DeactivateServiceHandler(deps.DB),
                {.steps = admin});
  router.Handle("GET", "/api/admin/bookings", ListStudioBookingsHandler(deps.DB, deps.calendar),
                {.steps = admin});
  const std::vector<http::Step> adminOnBooking = {mw::RequireUser, mw::RequireAdmin,
                                                  RequireBookingID};
  router.Handle("PUT", "/api/admin/bookings/{id}/status", SetBookingStatusHandler(deps.DB),
                {.bodyLimit = kStudioBodyLimit, .steps = adminOnBooking});
  router.Handle("POST", "/api/admin/bookings/{id}/payments",
                RecordPaymentHandler(deps.DB, deps.writes),
                {.bodyLimit = kStudioBodyLimit, .steps = adminOnBooking});
  router.Handle("POST", "/api/admin/payments/{id}/refund",
                RefundPaymentHandler(deps.DB, deps.writes),
                {.bodyLimit = kStudioBodyLimit, .steps = admin});
  router.Handle("GET", "/api/admin/notifications", ListNotificationsHandler(deps.DB),
                {.steps = admin});
  router.Handle("POST", "/api/admin/notifications/{id}/acknowledge",
                AcknowledgeNotificationHandler(deps.DB),
                {.bodyLimit = kStudioBodyLimit, .steps = admin});
  // One feed and one listening session for every stream of the instance; they last as long
  // as the routes, and the listener starts with the first stream.
  auto feed = std::make_shared<NotificationFeed>(deps.streams.limit);
  auto listener = std::make_shared<NotificationListener>(deps.streams.listenConnection, feed);
  router.Handle("GET", "/api/admin/notifications/stream",
                StreamNotificationsHandler(deps.DB, feed, listener), {.steps = admin});
}

}  // namespace bookings
