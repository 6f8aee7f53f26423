#include "backend/handlers/bookings/bookings.h"
#include "backend/mw/auth.h"

namespace bookings {

void InitPackage() {}

void RegisterRoutes(http::Router& router) { router.Use(mw::Authenticate); }

}  // namespace bookings
