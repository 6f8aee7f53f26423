#pragma once
// The bookings program's handlers and records.
#include "backend/http/request.h"
#include "backend/http/response.h"
#include "backend/http/router.h"

namespace bookings {

// Loads the package-level values (the Europe/London zone); throws when the
// zone can't be loaded.
void InitPackage();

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
