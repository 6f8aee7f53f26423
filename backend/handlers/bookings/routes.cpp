#include "backend/handlers/bookings/bookings.h"
#include "backend/mw/auth.h"

namespace bookings {

void RegisterRoutes(http::Router& router) {
  router.Use(mw::Authenticate);
  router.Handle("GET", "/api/bookings", GetAllUserBookingsHandler);
  router.Handle("GET", "/api/bookings/{id}", GetBookingHandler);
  router.Handle("GET", "/api/bookings/{id}/calendar", GetBookingCalendarHandler);
}

}  // namespace bookings
