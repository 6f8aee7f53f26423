#pragma once
// A program's routes served over real HTTP on the scratch database:
//
//   class BookingsTest : public testsupport::RoutesTest {
//    protected:
//     BookingsTest() : RoutesTest(testsupport::BookingsRoutes) {}
//   };
//   TEST_F(BookingsTest, ...) { auto reply = server_->Send("GET", "/api/bookings"); ... }
#include <functional>
#include <memory>

#include "backend/handlers/bookings/bookings.h"
#include "backend/handlers/portfolio/images.h"
#include "backend/http/router.h"
#include "tests/support/database.h"
#include "tests/support/http.h"

namespace testsupport {

// What the programs' handlers are made with in tests: the scratch pool and the
// test token authority; no object store; the bookings package's values as at start-up.
portfolio::Deps GalleryDeps();
bookings::Deps BookingsDeps();

// The two programs' route tables made with those.
void GalleryRoutes(http::Router& router);
void BookingsRoutes(http::Router& router);

class RoutesTest : public DatabaseTest {
 protected:
  explicit RoutesTest(std::function<void(http::Router&)> registerRoutes)
      : registerRoutes_(std::move(registerRoutes)) {}

  void SetUp() override {
    DatabaseTest::SetUp();
    if (IsSkipped() || HasFatalFailure()) return;
    registerRoutes_(router_);
    server_ = std::make_unique<TestServer>(router_);
  }
  void TearDown() override {
    server_.reset();
    DatabaseTest::TearDown();
  }

  http::Router router_;
  std::unique_ptr<TestServer> server_;

 private:
  std::function<void(http::Router&)> registerRoutes_;
};

}  // namespace testsupport
