/*
 * Puts the bookings API and its document on one router, and ties the program's readiness to its
 * database alone.
 */
#include "backend/apidoc/documents.h"
#include "backend/programs/programs.h"

namespace programs {

void MountBookings(http::Router& router, const bookings::Deps& deps) {
  bookings::RegisterRoutes(router, deps);
  apidoc::RegisterDocs(router, apidoc::BookingsDocument());
}

std::vector<ops::Check> BookingsChecks(const bookings::Deps& deps) {
  return {ops::DatabaseCheck(deps.DB)};
}

}  // namespace programs
