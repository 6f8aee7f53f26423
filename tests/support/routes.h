#pragma once
// A program's routes served over real HTTP on the scratch database:
//
//   class BookingsTest : public testsupport::RoutesTest {
//    protected:
//     BookingsTest() : RoutesTest(bookings::RegisterRoutes) {}
//   };
//   TEST_F(BookingsTest, ...) { auto reply = server_->Send("GET", "/api/bookings"); ... }
#include <memory>

#include "backend/http/router.h"
#include "tests/support/database.h"
#include "tests/support/http.h"

namespace testsupport {

class RoutesTest : public DatabaseTest {
 protected:
  explicit RoutesTest(void (*registerRoutes)(http::Router&)) : registerRoutes_(registerRoutes) {}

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
  void (*registerRoutes_)(http::Router&);
};

}  // namespace testsupport
