#include "backend/handlers/bookings/bookings.h"
#include "backend/mw/auth.h"

namespace bookings {
namespace {

// The write bodies are small JSON objects; this leaves room for long notes.
constexpr size_t kWriteBodyLimit = 64 * 1024;

}  // namespace

void RegisterRoutes(http::Router& router) {
  router.Use(mw::Authenticate);
  router.Handle("GET", "/api/bookings", GetAllUserBookingsHandler);
  router.Handle("POST", "/api/bookings", CreateBookingHandler, kWriteBodyLimit);
  router.Handle("GET", "/api/bookings/{id}", GetBookingHandler);
  router.Handle("PUT", "/api/bookings/{id}", EditBookingHandler, kWriteBodyLimit);
  router.Handle("DELETE", "/api/bookings/{id}", DeleteBookingHandler, kWriteBodyLimit);
  router.Handle("GET", "/api/bookings/{id}/calendar", GetBookingCalendarHandler);
}

}  // namespace bookings
