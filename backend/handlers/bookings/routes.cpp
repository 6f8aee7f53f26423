/*
 * Binds the API paths of bookings, services, opening hours and availability to their handlers and
 * names the steps that guard each route. A route gets what it needs from deps, while its steps and
 * body limit stand beside the path. A step passes by returning and refuses by throwing, so the
 * order of a list decides which refusal a caller sees.
 */
#include "backend/handlers/bookings/bookings.h"
#include "backend/internal/validators/validators.h"
#include "backend/mw/auth.h"

namespace bookings {
namespace {

// The write bodies are small JSON objects; this leaves room for long notes.
constexpr size_t kWriteBodyLimit = 64 * 1024;

}  // namespace

// Checks only the form of the id and looks nothing up. A malformed id gets a 404, as if no such
// booking existed.
void RequireBookingID(const http::Request& r) {
  if (!validators::IsValidID(r.PathValue("id"))) http::Fail(404, "Booking not found");
}

void RegisterRoutes(http::Router& router, const Deps& deps) {
  router.Use(mw::Authenticate(deps.TokenAuth));
  // A malformed identifier is answered before the caller's identity is asked for.
  const std::vector<http::Step> caller = {mw::RequireUser};
  const std::vector<http::Step> callersBooking = {RequireBookingID, mw::RequireUser};
  router.Handle("GET", "/api/bookings", GetAllUserBookingsHandler(deps.DB, deps.londonLocation),
                {.steps = caller});
  router.Handle("POST", "/api/bookings", CreateBookingHandler(deps.DB, deps.writes, deps.slots),
                {.bodyLimit = kWriteBodyLimit, .steps = caller});
  router.Handle("GET", "/api/bookings/{id}", GetBookingHandler(deps.DB), {.steps = callersBooking});
  router.Handle("PUT", "/api/bookings/{id}",
                EditBookingHandler(deps.DB, deps.writes.capacity, deps.slots),
                {.bodyLimit = kWriteBodyLimit, .steps = callersBooking});
  // DELETE has a body limit too, because its body carries the reason for cancelling.
  router.Handle("DELETE", "/api/bookings/{id}", DeleteBookingHandler(deps.DB),
                {.bodyLimit = kWriteBodyLimit, .steps = callersBooking});
  router.Handle("GET", "/api/bookings/{id}/calendar",
                GetBookingCalendarHandler(deps.DB, deps.calendar), {.steps = callersBooking});
  // What a customer needs before booking; anyone may read it.
  router.Handle("GET", "/api/services", ListServicesHandler(deps.DB));
  router.Handle("GET", "/api/opening-hours", GetOpeningHoursHandler(deps.DB, deps.slots.zone));
  // Built from the same slots and capacity as the POST and PUT booking routes, so that free starts
  // and bookings are judged by the same settings.
  router.Handle("GET", "/api/availability",
                GetAvailabilityHandler(deps.DB, deps.slots, deps.writes.capacity));
  // The user check comes first, so a caller who is not signed in is refused before the admin
  // check.
  const std::vector<http::Step> admin = {mw::RequireUser, mw::RequireAdmin};
  router.Handle("PUT", "/api/opening-hours/weekly", PutWeeklyHoursHandler(deps.DB, deps.slots.zone),
                {.bodyLimit = kWriteBodyLimit, .steps = admin});
  router.Handle("PUT", "/api/opening-hours/exceptions/{date}",
                PutExceptionHandler(deps.DB, deps.slots.zone),
                {.bodyLimit = kWriteBodyLimit, .steps = admin});
  router.Handle("DELETE", "/api/opening-hours/exceptions/{date}", DeleteExceptionHandler(deps.DB),
                {.bodyLimit = kWriteBodyLimit, .steps = admin});
  // The studio's side (studio_routes.cpp).
  RegisterStudioRoutes(router, deps);
}

}  // namespace bookings
