/*
 * Checks what the administrators' booking list returns: each booking's members, the customer
 * beside it, the filters and the paging. The fixture runs a second server whose calendar works in
 * London time, so that the day filters cut at London midnights. Tests insert bookings straight
 * into the scratch database with at(), ask for pages through list() or ids(), and compare the ids
 * in order. Since the order is part of each expectation, sorting is tested along with filtering.
 */
#include <date/tz.h>
#include <gtest/gtest.h>

#include "tests/studio/fixtures.h"

namespace {

using namespace studio;

// The studio's list on a server whose calendar zone is London, as the studio's is.
class StudioListTest : public StudioTest {
 protected:
  void SetUp() override {
    StudioTest::SetUp();
    // A skip or fatal failure in the base only returns from the base's own SetUp, so it has to be
    // asked for here before anything is built on it.
    if (IsSkipped() || HasFatalFailure()) return;
    bookings::Deps deps = testsupport::BookingsDeps();
    // The offset is looked up per instant, so it follows the clock changes: one hour for July,
    // zero for January.
    deps.calendar.inZone = [](timeutil::Nanos instant) {
      static const date::time_zone* london = date::locate_zone("Europe/London");
      // Flooring rounds towards the past, before 1970 as well, so a fraction of a second cannot
      // push an instant over a change of offset.
      auto info = london->get_info(std::chrono::floor<std::chrono::seconds>(instant));
      return timeutil::Time{instant, info.offset};
    };
    // The calendar is replaced before the routes are registered with it, and the server is made
    // last, on a router that already has its routes.
    bookings::RegisterRoutes(londonRouter_, deps);
    london_ = std::make_unique<testsupport::TestServer>(londonRouter_);
  }
  void TearDown() override {
    // The London server stops before the base takes down what it set up. After a skipped SetUp the
    // pointer is null and reset does nothing.
    london_.reset();
    StudioTest::TearDown();
  }

  // The query brings its own question mark, or is empty for the plain list. Percent escapes are
  // written by the caller.
  testsupport::Reply list(const std::string& query) {
    return sendAs(*london_, admin_, "GET", "/api/admin/bookings" + query);
  }

  // The ids of the page's bookings, in order; a failed check when the reply is no page.
  std::vector<std::string> ids(const std::string& query) {
    auto reply = list(query);
    EXPECT_EQ(reply.status, 200) << query << ": " << reply.body;
    std::vector<std::string> out;
    json page = parsed(reply);
    // EXPECT records a failure and carries on, so the shape is tested before the loop. A page
    // without bookings holds null here and also gives an empty vector.
    if (!page.is_object() || !page["bookings"].is_array()) return out;
    for (const json& b : page["bookings"]) out.push_back(b["id"]);
    return out;
  }

  // Writes the row directly, so a test picks the exact instant and status without going through
  // the booking routes. The customer is also entered as creator: $1 is used twice.
  static std::string at(const std::string& userID, const std::string& start,
                        const std::string& status = "pending") {
    return scratch()
        .Query({},
               "INSERT INTO bookings (user_id, start_time, status, created_by) "
               "VALUES ($1, $2::timestamptz, $3, $1) RETURNING id",
               userID, start, status)[0][0]
        .as<std::string>();
  }

  http::Router londonRouter_;
  std::unique_ptr<testsupport::TestServer> london_;
};

TEST_F(StudioListTest, EachBookingIsTheCustomersListEntryPlusItsCustomer) {
  std::string ada = aCustomer();
  scratch().Query({}, "UPDATE users SET phone = '+44 20 7946 0000' WHERE id = $1", ada);
  // A customer with neither names nor email, the source of the nulls expected further down.
  std::string nameless =
      scratch()
          .Query({}, "INSERT INTO users (email) VALUES (NULL) RETURNING id")[0][0]
          .as<std::string>();
  // The hour between the two starts fixes the order: Ada's booking is entry 0, the nameless
  // customer's entry 1.
  std::string first = at(ada, "2025-07-01T09:00:00Z");
  std::string second = at(nameless, "2025-07-01T10:00:00Z");
  std::string service = aService("Colour", 85, 120);
  scratch().Query({}, "INSERT INTO booking_services (booking_id, service_id) VALUES ($1, $2)",
                  first, service);
  // 20 paid against a service of 85 leaves the 65 expected as amount_due.
  aCompletedPayment(first, 20);

  auto reply = list("");
  ASSERT_EQ(reply.status, 200) << reply.body;
  json page = parsed(reply);
  ASSERT_EQ(page["bookings"].size(), 2u) << reply.body;
  EXPECT_EQ(page["total"], 2);
  EXPECT_EQ(page["page"], 1);
  EXPECT_EQ(page["perPage"], 10);
  EXPECT_EQ(page["totalPages"], 1);

  json adas = page["bookings"][0];
  EXPECT_EQ(adas["customer"],
            json({{"id", ada},
                  {"first_name", "Ada"},
                  {"last_name", "Lovelace"},
                  {"email", scratch()
                                .Query({}, "SELECT email FROM users WHERE id = $1", ada)[0][0]
                                .as<std::string>()},
                  {"phone", "+44 20 7946 0000"}}))
      << reply.body;
  json unknown = page["bookings"][1]["customer"];
  EXPECT_EQ(unknown, json({{"id", nameless},
                           {"first_name", nullptr},
                           {"last_name", nullptr},
                           {"email", nullptr},
                           {"phone", nullptr}}))
      << "nulls where the studio does not know";

  // With customer removed, the studio's entry must equal the customer's own one member for member,
  // so a member added to only one of the lists fails here.
  adas.erase("customer");
  json own = parsed(send("GET", "/api/bookings", ada));
  ASSERT_TRUE(own["bookings"].is_array()) << own;
  EXPECT_EQ(adas, own["bookings"][0]) << "the customer's own list entry, amounts included";
  EXPECT_EQ(adas["amount_due"], 65);
}

TEST_F(StudioListTest, FiltersByStudioLocalDaysStatusAndCustomer) {
  std::string ada = aCustomer(), bob = aCustomer();
  // In London summer time: 30 June 23:59:59, 1 July 00:00, 1 July 23:59:59, 2 July 00:00.
  std::string lastOfJune = at(ada, "2025-06-30T22:59:59Z");
  std::string secondOfJuly = at(ada, "2025-07-01T23:00:00Z", "confirmed");
  std::string midnightJuly = at(bob, "2025-06-30T23:00:00Z", "confirmed");
  std::string endOfJuly1 = at(bob, "2025-07-01T22:59:59Z");
  // secondOfJuly starts 2 July 00:00 in London.
  struct Case {
    std::string query;
    // In the order the list must return them, which is by start time.
    std::vector<std::string> expected;
  };
  // A day runs from one London midnight up to, but not including, the next: 1 July is
  // 2025-06-30T23:00:00Z to 2025-07-01T23:00:00Z. So from and to on that day keep midnightJuly and
  // endOfJuly1, and drop lastOfJune, one second too early, and secondOfJuly, exactly on the end.
  // Cut at UTC midnights, midnightJuly would fall out and secondOfJuly come in. Years 1 and 9999
  // lie outside what a 64-bit count of nanoseconds from 1970 can hold, yet must work as bounds.
  const std::vector<Case> cases = {
      {"", {lastOfJune, midnightJuly, endOfJuly1, secondOfJuly}},
      {"?from=2025-07-01", {midnightJuly, endOfJuly1, secondOfJuly}},
      {"?to=2025-07-01", {lastOfJune, midnightJuly, endOfJuly1}},
      {"?from=2025-07-01&to=2025-07-01", {midnightJuly, endOfJuly1}},
      {"?from=2025-07-02&to=2025-07-02", {secondOfJuly}},
      {"?from=2025-07-03", {}},
      {"?to=2025-06-29", {}},
      {"?status=confirmed", {midnightJuly, secondOfJuly}},
      {"?status=no_show", {}},
      {"?user_id=" + ada, {lastOfJune, secondOfJuly}},
      {"?user_id=" + bob + "&status=pending", {endOfJuly1}},
      {"?user_id=nobody", {}},
      {"?status=&from=&to=&user_id=", {lastOfJune, midnightJuly, endOfJuly1, secondOfJuly}},
      {"?from=0001-01-01&to=9999-12-31", {lastOfJune, midnightJuly, endOfJuly1, secondOfJuly}},
  };
  for (const Case& c : cases) {
    auto reply = list(c.query);
    ASSERT_EQ(reply.status, 200) << c.query << ": " << reply.body;
    json page = parsed(reply);
    std::vector<std::string> got;
    if (page["bookings"].is_array()) {
      for (const json& b : page["bookings"]) got.push_back(b["id"]);
    } else {
      EXPECT_TRUE(page["bookings"].is_null()) << c.query << ": an empty page is null";
    }
    EXPECT_EQ(got, c.expected) << c.query;
    // The total counts all matches, not the page; the two agree here because four bookings fit on
    // a page of ten.
    EXPECT_EQ(page["total"], c.expected.size()) << c.query;
  }
}

TEST_F(StudioListTest, PagesInStartOrderThenIdWithTheCustomersPagingRules) {
  std::string ada = aCustomer();
  std::vector<std::string> sameStart;
  for (int i = 0; i < 3; ++i) sameStart.push_back(at(ada, "2025-07-01T09:00:00Z"));
  // The ids are generated, so the expected order among equal starts is known only after sorting
  // them. The earlier booking is inserted later, so insertion order cannot pass for start order.
  std::sort(sameStart.begin(), sameStart.end());
  std::string earlier = at(ada, "2025-06-01T09:00:00Z");
  std::string later = at(ada, "2025-08-01T09:00:00Z");
  std::vector<std::string> all = {earlier, sameStart[0], sameStart[1], sameStart[2], later};

  EXPECT_EQ(ids(""), all) << "by start time, then id";
  EXPECT_EQ(ids("?per_page=2"), std::vector<std::string>(all.begin(), all.begin() + 2));
  // Five bookings at two a page fill pages of 2, 2 and 1, so page 3 holds the last one and page 4
  // lies past the end.
  EXPECT_EQ(ids("?per_page=2&page=3"), std::vector<std::string>{later});
  EXPECT_EQ(ids("?per_page=0"), all) << "an unusable page size gives the default";
  EXPECT_EQ(ids("?per_page=101&page=x"), all) << "as do an unusable page and size";
  auto beyond = parsed(list("?per_page=2&page=4"));
  EXPECT_TRUE(beyond["bookings"].is_null()) << "a page past the end is empty: " << beyond;
  EXPECT_EQ(beyond["total"], 5);
  EXPECT_EQ(beyond["totalPages"], 3);
  // The page is the largest signed 64-bit number, so (page - 1) * 100 does not fit in 64 bits.
  auto huge = list("?per_page=100&page=9223372036854775807");
  EXPECT_EQ(huge.status, 200) << "a page whose offset would overflow: " << huge.body;
}

TEST_F(StudioListTest, RefusesFiltersThatAreNoStatusDayOrIdentifier) {
  struct Case {
    std::string query;
    std::string message;
  };
  // 2025-02-30 has the right shape but is no day, while 2025-7-1 is a day in the wrong shape. The
  // escapes decode to a NUL byte or to bytes that are not UTF-8, which PostgreSQL text cannot
  // hold. A well-formed but unknown user_id is no fault: it gives an empty page, as the filter
  // test shows.
  const std::vector<Case> cases = {
      {"?status=archived", "Invalid status"},
      {"?status=pending%00", "Invalid status"},
      {"?from=2025-02-30", "Invalid from date, use YYYY-MM-DD"},
      {"?from=2025-7-1", "Invalid from date, use YYYY-MM-DD"},
      {"?to=yesterday", "Invalid to date, use YYYY-MM-DD"},
      {"?user_id=%FF%FE", "Invalid user_id"},
      {"?user_id=a%00b", "Invalid user_id"},
  };
  for (const Case& c : cases) {
    auto reply = list(c.query);
    EXPECT_EQ(reply.status, 400) << c.query << ": " << reply.body;
    EXPECT_EQ(reply.body, c.message + "\n") << c.query;
  }
}

}  // namespace
