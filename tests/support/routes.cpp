/*
 * Builds the handlers' dependencies on the scratch pool and test tokens; the pool getter throws
 * unless the database is prepared, so call these after DatabaseTest::SetUp.
 */
#include "tests/support/routes.h"

namespace testsupport {

portfolio::Deps GalleryDeps() {
  return portfolio::Deps{DatabaseTest::ScratchPool(), nullptr, TestTokenAuth()};
}

bookings::Deps BookingsDeps() {
  bookings::Deps deps;
  bookings::InitPackage(deps);
  deps.DB = DatabaseTest::ScratchPool();
  deps.TokenAuth = TestTokenAuth();
  deps.streams.listenConnection = db::ScratchConnectionString();
  return deps;
}

void GalleryRoutes(http::Router& router) { portfolio::RegisterRoutes(router, GalleryDeps()); }

void BookingsRoutes(http::Router& router) { bookings::RegisterRoutes(router, BookingsDeps()); }

}  // namespace testsupport
