/*
 * Checks the administrators' notifications: the list with its booking and customer, the
 * acknowledged filter and the acknowledge call. The tests insert no notifications themselves; they
 * make pending bookings and rely on each one bringing its notification with it. Rows are then
 * found by booking id in the database, or read as pages through the route.
 */
#include <gtest/gtest.h>

#include "tests/studio/fixtures.h"

namespace {

using namespace studio;

class StudioNotificationsTest : public StudioTest {
 protected:
  // The ids of the page's notifications, in order.
  std::vector<int64_t> ids(const std::string& query) {
    auto reply = asAdmin("GET", "/api/admin/notifications" + query);
    EXPECT_EQ(reply.status, 200) << query << ": " << reply.body;
    std::vector<int64_t> out;
    json page = parsed(reply);
    // A reply that is no object has already failed a check; indexing it by name would throw and
    // hide that message.
    if (!page.is_object()) return out;
    for (const json& n : page["notifications"]) out.push_back(n["id"]);
    return out;
  }

  // Needs a booking whose notification exists, as it does for a pending one, and has to be called
  // while the booking is still there: withdrawing it clears booking_id.
  static int64_t notificationOf(const std::string& bookingID) {
    return scratch()
        .Query({}, "SELECT id FROM admin_notifications WHERE booking_id = $1", bookingID)[0][0]
        .as<int64_t>();
  }
};

TEST_F(StudioNotificationsTest, NewestFirstWithTheBookingAndItsCustomer) {
  std::string ada = aCustomer();
  std::string older = aBooking(ada, "pending");
  std::string newer = aBooking(ada, "pending");
  // The two bookings are made moments apart, so one is moved back an hour to make their order by
  // creation time certain.
  scratch().Query({},
                  "UPDATE admin_notifications SET created_at = now() - interval '1 hour' "
                  "WHERE booking_id = $1",
                  older);
  std::string colour = aService("Colour", 85, 120), cut = aService("Cut", 30, 45);
  // Colour is written before Cut, and the reply must keep that order. The older booking gets no
  // services, which yields the empty array checked last.
  scratch().Query({},
                  "INSERT INTO booking_services (booking_id, service_id) VALUES ($1, $2), ($1, $3)",
                  newer, colour, cut);

  auto reply = asAdmin("GET", "/api/admin/notifications");
  ASSERT_EQ(reply.status, 200) << reply.body;
  json page = parsed(reply);
  ASSERT_EQ(page["notifications"].size(), 2u) << reply.body;
  EXPECT_EQ(page["total"], 2);
  EXPECT_EQ(page["page"], 1);
  EXPECT_EQ(page["perPage"], 10);
  EXPECT_EQ(page["totalPages"], 1);
  json first = page["notifications"][0];
  EXPECT_EQ(first["booking_id"], newer) << "newest first";
  EXPECT_EQ(first["reason"], "pending_booking");
  EXPECT_EQ(first["user_id"], ada);
  EXPECT_TRUE(first["acknowledged_at"].is_null());
  EXPECT_EQ(first["booking"]["id"], newer);
  EXPECT_EQ(first["booking"]["status"], "pending");
  EXPECT_EQ(first["booking"]["services"], json({"Colour", "Cut"})) << "names in line order";
  EXPECT_EQ(first["customer"]["first_name"], "Ada");
  EXPECT_EQ(first["customer"]["id"], ada);
  EXPECT_EQ(page["notifications"][1]["booking_id"], older);
  EXPECT_EQ(page["notifications"][1]["booking"]["services"], json::array());
}

TEST_F(StudioNotificationsTest, AGoneBookingIsNullAndAnEmptyPageIsAnEmptyList) {
  auto empty = asAdmin("GET", "/api/admin/notifications");
  ASSERT_EQ(empty.status, 200) << empty.body;
  // Compared as text, so the order of the members and the closing newline count too. No rows means
  // zero pages, and the list is [] where the booking list gives null.
  EXPECT_EQ(empty.body, R"({"notifications":[],"total":0,"page":1,"perPage":10,"totalPages":0})"
                        "\n");

  std::string ada = aCustomer();
  std::string booking = aBooking(ada, "pending");
  // A customer's withdrawal: the notification stays, its booking goes.
  ASSERT_EQ(send("DELETE", "/api/bookings/" + booking, ada).status, 200);
  auto page = parsed(asAdmin("GET", "/api/admin/notifications"));
  ASSERT_EQ(page["notifications"].size(), 1u) << page;
  // Both the embedded booking and its id become null, so a reader has to allow for a notification
  // that points nowhere.
  EXPECT_TRUE(page["notifications"][0]["booking"].is_null()) << page;
  EXPECT_TRUE(page["notifications"][0]["booking_id"].is_null()) << page;
}

TEST_F(StudioNotificationsTest, AcknowledgingKeepsTheFirstTimeAndFiltersFollow) {
  std::string ada = aCustomer();
  std::string open = aBooking(ada, "pending");
  std::string seen = aBooking(ada, "pending");
  int64_t openID = notificationOf(open), seenID = notificationOf(seen);

  auto first =
      asAdmin("POST", "/api/admin/notifications/" + std::to_string(seenID) + "/acknowledge");
  ASSERT_EQ(first.status, 200) << first.body;
  json acknowledged = parsed(first);
  EXPECT_EQ(acknowledged["id"], seenID);
  ASSERT_TRUE(acknowledged["acknowledged_at"].is_string()) << first.body;
  auto again =
      asAdmin("POST", "/api/admin/notifications/" + std::to_string(seenID) + "/acknowledge");
  ASSERT_EQ(again.status, 200) << again.body;
  EXPECT_EQ(parsed(again)["acknowledged_at"], acknowledged["acknowledged_at"])
      << "acknowledging twice keeps the first time";

  // One of the two is acknowledged, so each filter value must return exactly the one the other
  // leaves out.
  EXPECT_EQ(ids("?acknowledged=false"), std::vector<int64_t>{openID});
  EXPECT_EQ(ids("?acknowledged=true"), std::vector<int64_t>{seenID});
  EXPECT_EQ(ids("?acknowledged=").size(), 2u) << "empty counts as absent";
  // Only the size is checked, since the two were created too close together to say which comes
  // second.
  EXPECT_EQ(ids("?per_page=1&page=2").size(), 1u);

  auto invalid = asAdmin("GET", "/api/admin/notifications?acknowledged=yes");
  EXPECT_EQ(invalid.status, 400) << invalid.body;
  EXPECT_EQ(invalid.body, "Invalid acknowledged, use true or false\n");
  // An unknown number, a word, zero and a number too large for 64 bits all get the same 404: an id
  // that cannot be read is treated as one that does not exist.
  for (const std::string& id : {std::string("999999999"), std::string("abc"), std::string("0"),
                                std::string("99999999999999999999999")}) {
    auto missing = asAdmin("POST", "/api/admin/notifications/" + id + "/acknowledge");
    EXPECT_EQ(missing.status, 404) << id << ": " << missing.body;
    EXPECT_EQ(missing.body, "Notification not found\n") << id;
  }
}

}  // namespace
