/*
 * Moves existing bookings with PUT /api/bookings/ followed by the id, and checks the reply against
 * the stored row. Bookings are inserted straight into the database by aBooking, so they can have
 * any status and owner without passing the creation checks. The tests cover the order of refusals,
 * what a successful move leaves alone, and the absence of the notice rule that creation applies.
 */
#include <gtest/gtest.h>

#include "tests/bookings_writes/fixtures.h"

namespace {

using namespace bookingswrites;
using namespace std::chrono_literals;
using nlohmann::json;

class EditBookingTest : public BookingsTest {
 protected:
  // Takes the body as raw text so that malformed input can be sent; an empty one also goes without
  // a Content-Type header.
  testsupport::Reply move(const std::string& userID, const std::string& bookingID,
                          const std::string& body) {
    return send("PUT", "/api/bookings/" + bookingID, userID, body);
  }
  static std::string startBody(const std::string& start) {
    return json{{"start_time", start}}.dump();
  }
  // start_time and updated_at of the stored row, as text.
  std::string stored(const std::string& bookingID) {
    // Including updated_at reveals a write even if it stored the same start again.
    auto rows = scratch().Query(
        {}, "SELECT start_time::text || ' ' || updated_at::text FROM bookings WHERE id = $1",
        bookingID);
    return rows.empty() ? "" : rows[0][0].as<std::string>();
  }
};

// The form of the id is checked even before authentication: no user, a malformed id and a garbage
// body give 404. Capital letters or 13 characters count as malformed. Then come authentication,
// the body and, last, ownership. A stranger's booking and a well-formed id with no booking get the
// same message, so the reply does not tell them apart.
TEST_F(EditBookingTest, ChecksInOrderAndChangesNothingWhenRefused) {
  std::string customer = aCustomer();
  std::string stranger = aCustomer();
  std::string booking = aBooking(customer, "pending");
  std::string before = stored(booking);
  std::string future = startBody(startIn(96h));
  struct Case {
    std::string userID, bookingID, body;
    int status;
    std::string message;
  } cases[] = {
      {"", "nonexistent-id", "garbage", 404, "Booking not found"},
      {customer, "0123456789AB", future, 404, "Booking not found"},
      {customer, "0123456789abc", future, 404, "Booking not found"},
      {customer, "", future, 404, "Booking not found"},
      {"", booking, "garbage", 401, "Authentication required"},
      {customer, booking, "", 400, "Invalid request"},
      {customer, booking, "{", 400, "Invalid request"},
      {customer, booking, R"({"start_time":"2031-01-01"})", 400, "Invalid request"},
      {customer, booking, "{}", 400, "Start time is required"},
      {customer, booking, R"({"start_time":null})", 400, "Start time is required"},
      {customer, booking, startBody(startIn(-1h)), 400, "Start time cannot be in the past"},
      {stranger, booking, future, 404, "Booking not found or access denied"},
      {customer, "000000000000", future, 404, "Booking not found or access denied"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.bookingID + " " + c.body);
    auto reply = move(c.userID, c.bookingID, c.body);
    EXPECT_EQ(reply.status, c.status);
    EXPECT_EQ(reply.body, c.message + "\n");
  }
  // One comparison after the whole table is enough, as any refused request that wrote to the row
  // would have changed this text.
  EXPECT_EQ(stored(booking), before);
}

TEST_F(EditBookingTest, MovesTheStartAndKeepsEverythingElse) {
  std::string customer = aCustomer();
  // Confirmed rather than pending, so that a move which reset the status would be noticed.
  std::string booking = aBooking(customer, "confirmed");
  scratch().Query({}, "UPDATE bookings SET notes = 'by the window' WHERE id = $1", booking);
  // aBooking starts five days ahead by default, so 96 hours, or four days, is a real change.
  std::string start = startIn(96h);

  auto reply = move(customer, booking, startBody(start));

  ASSERT_EQ(reply.status, 200) << reply.body;
  EXPECT_EQ(reply.headers.Get("Content-Type"), "application/json");
  json moved = json::parse(reply.body);
  EXPECT_EQ(moved["id"], booking);
  EXPECT_EQ(timeutil::ParseRFC3339(moved["start_time"].get<std::string>()),
            timeutil::ParseRFC3339(start));
  EXPECT_EQ(moved["status"], "confirmed");
  EXPECT_EQ(moved["notes"], "by the window");
  EXPECT_EQ(moved["created_by"], customer);
  // Compares the whole object, so an extra key fails as well. Only the id is filled in; the other
  // fields are present but empty.
  EXPECT_EQ(moved["user"], (json{{"id", customer},
                                 {"first_name", ""},
                                 {"last_name", ""},
                                 {"full_name", ""},
                                 {"account_role", ""},
                                 {"created_at", ""}}));
  EXPECT_FALSE(moved.contains("services"));
  EXPECT_FALSE(moved.contains("payments"));
  EXPECT_EQ(moved["total_amount"], 0);

  // Equality holds to the microsecond because startIn already rounds down to what the database
  // keeps.
  auto row =
      scratch().Query({},
                      "SELECT start_time = $2::timestamptz, updated_at > created_at, status::text "
                      "FROM bookings WHERE id = $1",
                      booking, start);
  EXPECT_TRUE(row[0][0].as<bool>());
  EXPECT_TRUE(row[0][1].as<bool>());
  EXPECT_EQ(row[0][2].as<std::string>(), "confirmed");
  // The notification made by aBooking is still open, and the move added no second one.
  EXPECT_EQ(openPendingNotifications(booking), 1);
}

// Creation would refuse this customer anything under 48 hours ahead, but a move to two hours from
// now succeeds. Cancelled and no-show bookings can be moved too.
TEST_F(EditBookingTest, NoNoticeRuleAndAnyStatusMoves) {
  std::string owing = aCustomer(3);
  for (const char* status : {"pending", "client_cancelled", "no_show"}) {
    SCOPED_TRACE(status);
    std::string booking = aBooking(owing, status);
    EXPECT_EQ(move(owing, booking, startBody(startIn(2h))).status, 200);
    // Moving a cancelled or missed booking does not reopen it.
    EXPECT_EQ(statusOf(booking), status);
  }
}

}  // namespace
