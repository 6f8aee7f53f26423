#pragma once
// The bookings program's handlers and records.
#include "backend/http/request.h"
#include "backend/http/response.h"
#include "backend/http/router.h"

namespace bookings {

// Loads the package-level values (the Europe/London zone); throws when the
// zone can't be loaded.
void InitPackage();

// Mounts every route of the bookings program.
void RegisterRoutes(http::Router& router);

}  // namespace bookings
