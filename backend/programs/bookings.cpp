#include "backend/apidoc/documents.h"
#include "backend/ops/health.h"
#include "backend/programs/programs.h"

namespace programs {

void MountBookings(http::Router& router, const bookings::Deps& deps,
                   std::shared_ptr<const std::atomic<bool>> draining) {
  bookings::RegisterRoutes(router, deps);
  ops::RegisterHealth(router, {ops::DatabaseCheck(deps.DB)}, std::move(draining));
  apidoc::RegisterDocs(router, apidoc::BookingsDocument());
}

}  // namespace programs
