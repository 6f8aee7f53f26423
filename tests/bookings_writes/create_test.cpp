/*
 * Sends booking requests to POST /api/bookings on a test server and checks both the reply and the
 * rows left in the scratch database. Tests with well-formed bodies go through create, while those
 * that need malformed or hand-built text call send directly. Rows are counted over whole tables as
 * well as per customer, so the expected totals hold only if a test starts with those tables empty.
 * Several tests combine faults in one request, and the message that comes back shows which check
 * ran first.
 */
#include <gtest/gtest.h>

#include <map>
#include <regex>

#include "tests/bookings_writes/fixtures.h"

namespace {

using namespace bookingswrites;
using namespace std::chrono_literals;
using nlohmann::json;

class CreateBookingTest : public BookingsTest {
 protected:
  // Serialises the body, so what goes out is valid JSON; broken text has to be sent with send.
  testsupport::Reply create(const std::string& userID, const json& body) {
    return send("POST", "/api/bookings", userID, body.dump());
  }
  // A body booking the services at the given distance from now.
  static json bookingIn(std::chrono::nanoseconds ahead, std::vector<std::string> serviceIDs) {
    // Because the ids arrive as a vector, service_ids becomes a JSON array even when there is just
    // one.
    return json{{"start_time", startIn(ahead)}, {"service_ids", serviceIDs}};
  }
  // Counts over all users, so a row stored under the wrong customer shows up too.
  long allBookings() {
    return scratch().Query({}, "SELECT COUNT(*) FROM bookings")[0][0].as<long>();
  }
  long allNotifications() {
    return scratch().Query({}, "SELECT COUNT(*) FROM admin_notifications")[0][0].as<long>();
  }
};

// A JSON list of count copies of id.
std::string manyIds(const std::string& id, int count) {
  // Built as text: ("x", 2) gives ["x","x"] and a count of 0 gives []. The id is not escaped, so
  // it must not contain quotes or backslashes.
  std::string list = "[";
  for (int i = 0; i < count; ++i) list += (i ? ",\"" : "\"") + id + "\"";
  return list + "]";
}

// Most rows carry a second fault to pin the order. Bad JSON without a user gives 401, so
// authentication precedes parsing; a past start without services gives the start message, so the
// time is checked before the list. The 1700 ids "x" match no service, yet the answer is the limit
// message, so the count is checked before any lookup.
TEST_F(CreateBookingTest, ChecksInOrderBeforeAnyDatabaseWork) {
  std::string customer = aCustomer();
  std::string service = aService("Cut", 40, 45);
  std::string future = startIn(72h), past = startIn(-24h);
  struct Case {
    std::string userID, body;
    int status;
    std::string message;
  } cases[] = {
      {"", "not json", 401, "Authentication required"},
      {"", R"({"start_time":")" + future + R"(","service_ids":[")" + service + R"("]})", 401,
       "Authentication required"},
      {customer, "", 400, "Invalid request"},
      {customer, "not json", 400, "Invalid request"},
      {customer, "[]", 400, "Invalid request"},
      {customer, R"({"start_time":"next tuesday","service_ids":["x"]})", 400, "Invalid request"},
      {customer, R"({"start_time":"2030-01-01T10:00:00","service_ids":["x"]})", 400,
       "Invalid request"},
      {customer, R"({"start_time":")" + future + R"(","service_ids":"x"})", 400, "Invalid request"},
      {customer, R"({"start_time":")" + future + R"(","notes":7})", 400, "Invalid request"},
      {customer, R"({"service_ids":[]})", 400, "Start time is required"},
      {customer, R"({"start_time":null,"service_ids":["x"]})", 400, "Start time is required"},
      {customer, R"({"start_time":")" + past + R"("})", 400, "Start time cannot be in the past"},
      {customer, R"({"start_time":")" + future + R"("})", 400, "At least one service is required"},
      {customer, R"({"start_time":")" + future + R"(","service_ids":null})", 400,
       "At least one service is required"},
      {customer, R"({"start_time":")" + future + R"(","service_ids":[]})", 400,
       "At least one service is required"},
      {customer, R"({"start_time":")" + future + R"(","service_ids":)" + manyIds(service, 51) + "}",
       400, "At most 50 services can be booked at once"},
      {customer, R"({"start_time":")" + future + R"(","service_ids":)" + manyIds("x", 1700) + "}",
       400, "At most 50 services can be booked at once"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.body);
    auto reply = send("POST", "/api/bookings", c.userID, c.body);
    EXPECT_EQ(reply.status, c.status);
    // The table holds messages without the newline that ends each error body.
    EXPECT_EQ(reply.body, c.message + "\n");
    EXPECT_EQ(reply.headers.Get("Content-Type"), "text/plain; charset=utf-8");
  }
  EXPECT_EQ(allBookings(), 0);
  EXPECT_EQ(allNotifications(), 0);
}

// The accepted side of the limit; 51 ids are refused in the test above. Repeats of one service
// count separately, so a single service row is enough.
TEST_F(CreateBookingTest, FiftyServicesAreTheMostOneBookingTakes) {
  std::string customer = aCustomer();
  std::string service = aService("Cut", 40, 45);
  auto reply = send(
      "POST", "/api/bookings", customer,
      R"({"start_time":")" + startIn(72h) + R"(","service_ids":)" + manyIds(service, 50) + "}");
  ASSERT_EQ(reply.status, 201) << reply.body;
  EXPECT_EQ(json::parse(reply.body)["services"].size(), 50u);
  EXPECT_EQ(allBookings(), 1);
}

TEST_F(CreateBookingTest, BooksTwoServicesWithTheirLinesAndAPendingNotification) {
  std::string customer = aCustomer();
  std::string cut = aService("Cut", 40, 45);
  // The angle brackets exercise escaping in the reply, and the half unit shows that a fractional
  // price survives.
  std::string colour = aService("Colour <full>", 85.5, 120);
  // 24 hours is enough here because aCustomer defaults to no required deposits; a customer who
  // owes one is refused at this distance.
  std::string start = startIn(24h);

  auto reply = create(
      customer,
      json{{"start_time", start}, {"service_ids", {cut, colour}}, {"notes", "Window seat & tea"}});

  ASSERT_EQ(reply.status, 201) << reply.body;
  EXPECT_EQ(reply.headers.Get("Content-Type"), "application/json");
  // Looked for in the raw text, since parsing would turn the escapes back into angle brackets.
  EXPECT_NE(reply.body.find("Colour \\u003cfull\\u003e"), std::string::npos);
  json booking = json::parse(reply.body);
  std::string id = booking["id"];
  EXPECT_TRUE(std::regex_match(id, std::regex("^[0-9a-f]{12}$"))) << id;
  // Compared as parsed instants, so a different but equivalent spelling of the time still passes.
  EXPECT_EQ(timeutil::ParseRFC3339(booking["start_time"].get<std::string>()),
            timeutil::ParseRFC3339(start));
  EXPECT_EQ(booking["status"], "pending");
  EXPECT_EQ(booking["notes"], "Window seat & tea");
  EXPECT_EQ(booking["created_by"], customer);
  EXPECT_EQ(booking["user"]["id"], customer);
  EXPECT_EQ(booking["user"]["full_name"], "");
  EXPECT_TRUE(booking["created_at"].is_string());
  EXPECT_TRUE(booking["updated_at"].is_string());
  EXPECT_FALSE(booking.contains("payments"));
  ASSERT_EQ(booking["services"].size(), 2u);
  // Keyed by service id so that the test does not depend on the order of the lines. This works
  // because the two ids differ; repeated ids would overwrite each other.
  std::map<std::string, json> lines;
  for (const auto& line : booking["services"]) lines[line["service_id"]] = line;
  EXPECT_EQ(lines[cut]["booking_id"], id);
  EXPECT_EQ(lines[cut]["service_name"], "Cut");
  EXPECT_EQ(lines[cut]["service_description"], "about Cut");
  EXPECT_EQ(lines[cut]["price"], 40);
  EXPECT_EQ(lines[cut]["duration_minutes"], 45);
  EXPECT_FALSE(lines[cut].contains("override_price"));
  EXPECT_EQ(lines[colour]["price"], 85.5);

  EXPECT_EQ(bookingsOf(customer), 1);
  EXPECT_EQ(serviceLinesOf(customer), 2);
  EXPECT_EQ(openPendingNotifications(id), 1);
  // Together with the count for this booking, this shows that no other notification was written.
  EXPECT_EQ(allNotifications(), 1);
  // The database compares the times as timestamptz, so its text format and session time zone play
  // no part.
  auto stored = scratch().Query(
      {},
      "SELECT user_id, created_by, notes, start_time = $2::timestamptz FROM bookings "
      "WHERE id = $1",
      id, start);
  EXPECT_EQ(stored[0][0].as<std::string>(), customer);
  EXPECT_EQ(stored[0][1].as<std::string>(), customer);
  EXPECT_EQ(stored[0][2].as<std::string>(), "Window seat & tea");
  EXPECT_TRUE(stored[0][3].as<bool>());
}

TEST_F(CreateBookingTest, AbsentNotesAreStoredAsNullAndLeftOut) {
  std::string customer = aCustomer();
  std::string cut = aService("Cut", 40, 45);
  // The status in the body must have no effect: the booking still comes out pending. An explicit
  // null for notes is accepted and treated as no notes.
  auto reply = create(customer, json{{"start_time", startIn(30h)},
                                     {"service_ids", {cut, cut}},
                                     {"notes", nullptr},
                                     {"status", "confirmed"}});
  ASSERT_EQ(reply.status, 201) << reply.body;
  json booking = json::parse(reply.body);
  EXPECT_FALSE(booking.contains("notes"));
  EXPECT_EQ(booking["status"], "pending");
  EXPECT_EQ(booking["services"].size(), 2u);  // the same service twice is two lines
  // Asks for IS NULL because an empty string in the column would be a different result.
  EXPECT_TRUE(scratch()
                  .Query({}, "SELECT notes IS NULL FROM bookings WHERE id = $1",
                         booking["id"].get<std::string>())[0][0]
                  .as<bool>());
}

TEST_F(CreateBookingTest, CustomersWhoOweDepositsBookAtLeast48HoursAhead) {
  std::string owing = aCustomer(1);
  std::string cut = aService("Cut", 40, 45);

  auto refused = create(owing, bookingIn(24h, {cut}));
  EXPECT_EQ(refused.status, 400);
  EXPECT_EQ(refused.body,
            "You must book at least 48 hours in advance. Complete more appointments to remove "
            "this requirement.\n");
  EXPECT_EQ(bookingsOf(owing), 0);
  EXPECT_EQ(serviceLinesOf(owing), 0);
  EXPECT_EQ(allNotifications(), 0);

  // The extra minute covers the time between computing the start and the server checking it;
  // exactly 48 hours would already be slightly less on arrival.
  EXPECT_EQ(create(owing, bookingIn(48h + 1min, {cut})).status, 201);
  // Owing three deposits asks for no more notice than owing one.
  EXPECT_EQ(create(aCustomer(3), bookingIn(96h, {cut})).status, 201);

  // Lifting the counter lifts the rule at once.
  scratch().Query({}, "UPDATE users SET deposits_required = 0 WHERE id = $1", owing);
  EXPECT_EQ(create(owing, bookingIn(1h, {cut})).status, 201);
  // The two are the bookings at 48 hours and one minute and at one hour; the 96-hour one belongs
  // to another customer.
  EXPECT_EQ(bookingsOf(owing), 2);
}

// Each block fails at a different point, and the totals at the end show that no partial rows
// survive any of them.
TEST_F(CreateBookingTest, FailuresBeforeTheCommitLeaveNothing) {
  std::string customer = aCustomer();
  std::string cut = aService("Cut", 40, 45);
  {
    // The first id is valid, so one good service does not save a booking that also names an
    // unknown one.
    auto reply = create(customer, bookingIn(72h, {cut, "no-such-service"}));
    EXPECT_EQ(reply.status, 500);
    EXPECT_EQ(reply.body, "Internal server error\n");
  }
  {
    // The trigger lasts until the end of this block, so the next request runs without it. Its name
    // is fixed, so two such triggers cannot be alive at once.
    auto refused = Refuse("INSERT", "admin_notifications", "NEW.reason = 'pending_booking'");
    CapturedLog log;
    auto reply = create(customer, bookingIn(72h, {cut}));
    EXPECT_EQ(reply.status, 500);
    EXPECT_EQ(reply.body, "Internal server error\n");
    EXPECT_TRUE(log.Has("Failed to create admin notification for booking "));
  }
  {
    // A caller whose user row is gone: the booking row itself is refused.
    CapturedLog log;
    // headersFor makes a token for whatever id it is given, so this request passes authentication
    // and fails only at the database.
    auto reply = create("no-such-user", bookingIn(72h, {cut}));
    EXPECT_EQ(reply.status, 500);
    EXPECT_TRUE(log.Has("Failed to create booking for user no-such-user: "));
  }
  EXPECT_EQ(allBookings(), 0);
  // Counted directly, since serviceLinesOf joins to bookings and would miss lines whose booking is
  // gone.
  EXPECT_EQ(scratch().Query({}, "SELECT COUNT(*) FROM booking_services")[0][0].as<long>(), 0);
  EXPECT_EQ(allNotifications(), 0);
}

// The rest of the body is valid, so the 71,680 characters of notes are the only reason for the
// refusal.
TEST_F(CreateBookingTest, OversizedBodyIsRefused) {
  std::string customer = aCustomer();
  json body = bookingIn(72h, {aService("Cut", 40, 45)});
  body["notes"] = std::string(70 * 1024, 'x');
  EXPECT_EQ(create(customer, body).status, 413);
  EXPECT_EQ(allBookings(), 0);
}

}  // namespace
