#pragma once
// The bookings program's handlers and records.
#include "backend/http/request.h"
#include "backend/http/response.h"
#include "backend/http/router.h"

namespace bookings {

// Makes the package-level values (the Europe/London zone, the calendar's
// environment from CALENDAR_DOMAIN); throws "Europe/London timezone not
// available" when the zone can't be loaded.
void InitPackage();

// GET /api/bookings: one page of the caller's bookings.
void GetAllUserBookingsHandler(http::ResponseWriter& w, http::Request& r);

// GET /api/bookings/{id}: one of the caller's bookings with its lines and payments.
void GetBookingHandler(http::ResponseWriter& w, http::Request& r);

// GET /api/bookings/{id}/calendar: one of the caller's bookings as an iCalendar file.
void GetBookingCalendarHandler(http::ResponseWriter& w, http::Request& r);

// POST /api/bookings: books services for the caller; 201 with the new booking.
void CreateBookingHandler(http::ResponseWriter& w, http::Request& r);

// PUT /api/bookings/{id}: moves the caller's booking to another start time.
void EditBookingHandler(http::ResponseWriter& w, http::Request& r);

// DELETE /api/bookings/{id}: removes the caller's booking, or cancels it with a
// reason when it has payments.
void DeleteBookingHandler(http::ResponseWriter& w, http::Request& r);

// Mounts every route of the bookings program.
void RegisterRoutes(http::Router& router);

}  // namespace bookings
