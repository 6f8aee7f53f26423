/*
 * Sends requests for the services and administration routes as callers who are not administrators,
 * and checks that each is refused with the same status and text whatever it asks for. The rows the
 * requests aim at are created first, so a refusal cannot be explained by a missing row. Every
 * caller is tried on every route before the database is looked at, so the closing checks cover all
 * the requests together.
 */
#include <gtest/gtest.h>

#include "tests/studio/fixtures.h"

namespace {

using namespace studio;

class StudioAccessTest : public StudioTest {};

// Nobody but an administrator reaches the studio's routes, whatever the
// identifier or body: nothing is said about what exists, nothing is changed.
TEST_F(StudioAccessTest, CustomersAndAnonymousCallersAreTurnedAway) {
  std::string customerID = aCustomer();
  std::string service = aService("Colour", 85, 120);
  std::string booking = aBooking(customerID, "pending");
  // Inserted as completed, so the refund route has a real payment to act on and the count at the
  // end starts from one.
  std::string payment = scratch()
                            .Query({},
                                   "INSERT INTO payments (booking_id, payment_type, "
                                   "payment_method, status, amount) VALUES ($1, 'deposit', "
                                   "'in_person_card', 'completed', 20) RETURNING id",
                                   booking)[0][0]
                            .as<std::string>();
  // The test inserts no notification itself; it relies on creating the booking to have left one.
  std::string notification =
      scratch()
          .Query({}, "SELECT id::text FROM admin_notifications WHERE booking_id = $1",
                 booking)[0][0]
          .as<std::string>();
  struct Route {
    std::string method;
    std::string target;
    std::string body;
  };
  // The "not-an-id" target must get the same answer as the real booking, which means the caller is
  // checked before the identifier is.
  const std::vector<Route> routes = {
      {"POST", "/api/services", R"({"name":"Free cut"})"},
      {"PUT", "/api/services/" + service, R"({"price":0})"},
      {"DELETE", "/api/services/" + service, ""},
      {"GET", "/api/admin/bookings", ""},
      {"PUT", "/api/admin/bookings/" + booking + "/status", R"({"status":"confirmed"})"},
      {"PUT", "/api/admin/bookings/not-an-id/status", R"({"status":"confirmed"})"},
      {"POST", "/api/admin/bookings/" + booking + "/payments",
       R"({"payment_type":"full","payment_method":"in_person_cash","amount":5})"},
      {"POST", "/api/admin/payments/" + payment + "/refund", ""},
      {"GET", "/api/admin/notifications", ""},
      {"POST", "/api/admin/notifications/" + notification + "/acknowledge", ""},
      {"GET", "/api/admin/notifications/stream", ""},
  };
  struct Who {
    std::string name;
    Caller caller;
    int status;
    std::string message;
  };
  // Without an identity the answer is 401, and with one that lacks the role it is 403. An empty
  // role and "Admin" with a capital are refused too, so the role has to match exactly.
  const std::vector<Who> callers = {
      {"anonymous", kAnonymous, 401, "Authentication required"},
      {"customer", customer(customerID), 403, "Admin access required"},
      {"role-less token", Caller{customerID, ""}, 403, "Admin access required"},
      {"'Admin' token", Caller{customerID, "Admin"}, 403, "Admin access required"},
  };
  for (const Route& route : routes) {
    for (const Who& who : callers) {
      auto reply = sendAs(*server_, who.caller, route.method, route.target, route.body);
      EXPECT_EQ(reply.status, who.status)
          << who.name << " " << route.method << " " << route.target << ": " << reply.body;
      // The whole body is compared, so a refusal that added a detail about the target would fail.
      EXPECT_EQ(reply.body, who.message + "\n")
          << who.name << " " << route.method << " " << route.target;
    }
  }
  // The DELETE would clear is_active and the PUT would set the price to 0, so this one count
  // covers both.
  EXPECT_EQ(
      count("SELECT COUNT(*) FROM services WHERE is_active AND price = 85 AND id = $1", service), 1)
      << "the service is unchanged";
  EXPECT_EQ(count("SELECT COUNT(*) FROM services WHERE name = $1", "Free cut"), 0)
      << "no service was added";
  EXPECT_EQ(statusOf(booking), "pending");
  // A payment recorded as completed would make this 2, and a refund that changed the status would
  // make it 0.
  EXPECT_EQ(count("SELECT COUNT(*) FROM payments WHERE booking_id = $1 AND status = 'completed'",
                  booking),
            1)
      << "no payment was recorded or refunded";
  EXPECT_EQ(openPendingNotifications(booking), 1) << "the notification is still open";
}

}  // namespace
