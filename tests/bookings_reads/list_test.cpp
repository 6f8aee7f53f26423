// GET /api/bookings against the real database.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "backend/logger/logger.h"
#include "tests/bookings_reads/fixtures.h"

namespace {

using bookingsreads::Text;
using Json = nlohmann::ordered_json;
using Ids = std::vector<std::string>;

// Checks the booking list route end to end: a test stores rows, sends a GET as a customer and
// compares the reply with values worked out by hand. The inherited helpers insert rows and return
// their ids, list fetches and parses a page, and idsOf reduces it to ids, so one comparison covers
// both content and order. Bookings are expected by start time, oldest first, whatever order they
// were inserted in. Refused requests go through ExpectReplies instead, because list expects a 200
// with a JSON body.
class BookingListTest : public bookingsreads::BookingsReadTest {
 protected:
  // query is appended as it stands, so it must bring its own "?" or be empty. A wrong status is
  // only recorded and parsing still runs; a plain-text error body then makes parse throw, which
  // also fails the test.
  Json list(const std::string& query, const std::string& userId) {
    auto reply = Get("/api/bookings" + query, userId);
    EXPECT_EQ(reply.status, 200) << query << ": " << reply.body;
    EXPECT_EQ(reply.headers.Get("Content-Type"), "application/json");
    return Json::parse(reply.body);
  }
  static Ids idsOf(const Json& page) {
    Ids ids;
    // An empty page carries null instead of an array, and here it becomes an empty list. The key
    // itself must exist, since reading a missing key from a const Json is undefined.
    if (page["bookings"].is_null()) return ids;
    for (const auto& b : page["bookings"]) ids.push_back(b["id"]);
    return ids;
  }
  // count bookings an hour apart from 1 July 2025 09:00 UTC, oldest first.
  Ids bookingsOf(const std::string& userId, int count) {
    Ids ids;
    for (int i = 0; i < count; ++i) {
      // The hour is 9 + i, so 11 bookings run from 09:00 to 19:00. Keep count at 15 or less: the
      // sixteenth would need hour 24.
      ids.push_back(aBooking(userId, logger::Sprintf("2025-07-01 %02d:00:00+00", 9 + i)));
    }
    return ids;
  }
};

TEST_F(BookingListTest, CustomerWithoutBookings) {
  const std::string owner = aCustomer();
  auto reply = Get("/api/bookings", owner);
  EXPECT_EQ(reply.status, 200);
  // Compared as raw text, so key order, the null and the closing newline are all part of the
  // check. No rows means 0 pages, yet page stays 1.
  EXPECT_EQ(reply.body, R"({"bookings":null,"total":0,"page":1,"perPage":10,"totalPages":0})"
                        "\n");
}

TEST_F(BookingListTest, RowsCarryAmountsFromLinesWithServiceRows) {
  const std::string owner = aCustomer();
  const std::string booking =
      aBooking(owner, "2025-07-01 09:00:00+00", "confirmed", std::string("Side fringe"), owner);
  const std::string bare = aBooking(owner, "2025-07-02 09:00:00+00");
  // An override of 0 is a real price, not a missing one: this line adds 0 to the total instead of
  // 40, while its 30 minutes still count.
  aLine(booking, aService("Brows", "40", "30"), std::string("0"));
  aLine(booking, aService("Cut", "30", "60"), std::nullopt, std::string("90"));
  // A service with neither price nor duration adds 0 to both sums and does not turn them into
  // null.
  aLine(booking, aService("Nails", std::nullopt, std::nullopt));
  const std::string gone = aService("Gone", "99", "99");
  // If this line were counted, its overrides would raise the total from 30 to 55 and the duration
  // from 120 to 165.
  aLine(booking, gone, std::string("25"), std::string("45"));
  removeServiceRow(gone);  // not counted by the list, unlike the detail
  aPayment(booking, "50", "completed", "2025-06-01 10:00:00+00");
  aPayment(booking, "100", "pending", "2025-06-02 10:00:00+00");

  Json page = list("", owner);
  // Stops the test on a mismatch, because the checks below index rows 0 and 1 without testing that
  // they exist.
  ASSERT_EQ(idsOf(page), (Ids{booking, bare}));
  const Json& b = page["bookings"][0];
  std::vector<std::string> keys;
  // ordered_json keeps the keys in the order they were written, so this compares the order too.
  // The plain json type would sort them by name.
  for (const auto& item : b.items()) keys.push_back(item.key());
  EXPECT_EQ(keys, (std::vector<std::string>{"id", "start_time", "status", "notes", "created_at",
                                            "updated_at", "created_by", "deposit_required",
                                            "deposit_paid", "total_amount", "amount_paid",
                                            "amount_due", "duration_minutes"}));
  EXPECT_EQ(b["start_time"], localTime("2025-07-01T09:00:00Z"));
  EXPECT_EQ(b["status"], "confirmed");
  EXPECT_EQ(b["notes"], "Side fringe");
  EXPECT_EQ(b["created_by"], owner);
  EXPECT_EQ(b["deposit_required"], false);
  // 0 for Brows, 30 for Cut and nothing for Nails. Only the completed 50 counts as paid, so the
  // amount due is 30 - 50 = -20, which is not raised to 0.
  EXPECT_EQ(b["total_amount"], 30);
  EXPECT_EQ(b["amount_paid"], 50);
  EXPECT_EQ(b["amount_due"], -20);
  // Brows gives 30 and Cut gives its override of 90 instead of the service's 60.
  EXPECT_EQ(b["duration_minutes"], 120);
  const Json& empty = page["bookings"][1];
  // Columns stored as NULL leave their key out, whereas amounts without lines or payments are
  // written as 0.
  EXPECT_FALSE(empty.contains("notes"));
  EXPECT_FALSE(empty.contains("created_by"));
  EXPECT_EQ(empty["total_amount"], 0);
  EXPECT_EQ(empty["amount_paid"], 0);
  EXPECT_EQ(empty["duration_minutes"], 0);
}

TEST_F(BookingListTest, PagesAndPageSizes) {
  const std::string owner = aCustomer();
  // One more than the default page size, so the second page holds exactly the eleventh booking.
  const Ids all = bookingsOf(owner, 11);
  const Ids firstTen(all.begin(), all.begin() + 10);
  // Values that cannot be read or are out of range fall back to page 1 or 10 per page instead of
  // being refused; 100 is the largest size accepted, and the first of two page values wins. For
  // the largest 64-bit page, the offset (page - 1) * 10 fits up to page 922337203685477581, where
  // it is 9223372036854775800. With one row per page the offset is just page - 1, so the number
  // stands.
  const struct {
    std::string query;
    int64_t page, perPage, totalPages;
    Ids ids;
  } cases[] = {
      {"", 1, 10, 2, firstTen},
      {"?page=2", 2, 10, 2, {all[10]}},
      {"?page=%2B2", 2, 10, 2, {all[10]}},
      {"?page=+2", 1, 10, 2, firstTen},  // "+" is a blank in a query
      {"?page=3", 3, 10, 2, {}},
      {"?page=0", 1, 10, 2, firstTen},
      {"?page=-2", 1, 10, 2, firstTen},
      {"?page=abc", 1, 10, 2, firstTen},
      {"?page=2.0", 1, 10, 2, firstTen},
      {"?page=%202", 1, 10, 2, firstTen},
      {"?page=", 1, 10, 2, firstTen},
      {"?page=99999999999999999999", 1, 10, 2, firstTen},
      {"?page=2&page=1", 2, 10, 2, {all[10]}},
      {"?per_page=100", 1, 100, 1, all},
      {"?per_page=1&page=4", 4, 1, 11, {all[3]}},
      {"?per_page=3&page=2", 2, 3, 4, {all[3], all[4], all[5]}},
      {"?per_page=0", 1, 10, 2, firstTen},
      {"?per_page=101", 1, 10, 2, firstTen},
      {"?per_page=ten", 1, 10, 2, firstTen},
      // The offset would leave 64 bits: the last page that has one is served.
      {"?page=9223372036854775807", 922337203685477581, 10, 2, {}},
      {"?page=9223372036854775807&per_page=1", 9223372036854775807, 1, 11, {}},
  };
  for (const auto& c : cases) {
    Json page = list(c.query, owner);
    EXPECT_EQ(idsOf(page), c.ids) << c.query;
    // The total covers all pages, so it stays 11 even past the last page.
    EXPECT_EQ(page["total"], 11) << c.query;
    EXPECT_EQ(page["page"], c.page) << c.query;
    EXPECT_EQ(page["perPage"], c.perPage) << c.query;
    EXPECT_EQ(page["totalPages"], c.totalPages) << c.query;
    // idsOf gives the same empty list for null and for [], so null needs its own check.
    if (c.ids.empty()) {
      EXPECT_TRUE(page["bookings"].is_null()) << c.query;
    }
  }
}

TEST_F(BookingListTest, OnlyTheCallersBookings) {
  const std::string owner = aCustomer();
  const std::string stranger = aCustomer();
  const Ids mine = bookingsOf(owner, 2);
  // These share start times and status with the owner's bookings, so only the user id tells them
  // apart. Without that condition the total would be 5.
  bookingsOf(stranger, 3);
  Json page = list("?status=pending", owner);
  EXPECT_EQ(idsOf(page), mine);
  EXPECT_EQ(page["total"], 2);
}

TEST_F(BookingListTest, StatusAndDateFilters) {
  const std::string owner = aCustomer();
  // Summer: London is UTC+1.
  const std::string lateJune30 =
      aBooking(owner, "2025-06-30 23:30:00+00");  // 00:30 on 1 July in London
  // One second before 1 July begins in London, which is 23:00 UTC on 30 June. It is therefore
  // outside start_date=2025-07-01, while lateJune30 is inside.
  const std::string beforeLondonMidnight = aBooking(owner, "2025-06-30 22:59:59+00", "confirmed");
  // The end bound is the end of the UTC day: this row still belongs to end_date=2025-07-01
  // although London already shows 00:59:59 on 2 July, and the row one second later does not.
  const std::string lastSecondJuly1 = aBooking(owner, "2025-07-01 23:59:59+00", "confirmed");
  const std::string firstSecondJuly2 = aBooking(owner, "2025-07-02 00:00:00+00");
  // Winter: London midnight is 00:00 UTC.
  const std::string jan14Late = aBooking(owner, "2025-01-14 23:30:00+00");
  const std::string jan15Start = aBooking(owner, "2025-01-15 00:00:00+00", "completed");
  // Filters combine, so a row must meet all that are given, and an empty value counts as no
  // filter. Ids are listed by start time, which puts the January rows first although they are
  // inserted last.
  const struct {
    std::string query;
    Ids ids;
  } cases[] = {
      {"?status=pending", {jan14Late, lateJune30, firstSecondJuly2}},
      {"?status=confirmed", {beforeLondonMidnight, lastSecondJuly1}},
      {"?status=no_show", {}},
      {"?start_date=2025-07-01", {lateJune30, lastSecondJuly1, firstSecondJuly2}},
      {"?end_date=2025-07-01",
       {jan14Late, jan15Start, beforeLondonMidnight, lateJune30, lastSecondJuly1}},
      {"?start_date=2025-07-01&end_date=2025-07-01", {lateJune30, lastSecondJuly1}},
      {"?start_date=2025-01-15&end_date=2025-01-15", {jan15Start}},
      {"?status=pending&start_date=2025-07-01", {lateJune30, firstSecondJuly2}},
      {"?status=confirmed&end_date=2025-06-30", {beforeLondonMidnight}},
      {"?status=pending&start_date=2025-06-01&end_date=2025-07-01", {lateJune30}},
      {"?status=completed&start_date=2025-01-01&end_date=2025-12-31&per_page=1", {jan15Start}},
      {"?start_date=&end_date=&status=",
       {jan14Late, jan15Start, beforeLondonMidnight, lateJune30, lastSecondJuly1,
        firstSecondJuly2}},
      // London's 2 July begins at 23:00 UTC on 1 July, still within UTC's 1 July.
      {"?start_date=2025-07-02&end_date=2025-07-01", {lastSecondJuly1}},
      {"?start_date=2025-07-03&end_date=2025-07-01", {}},
      // Every four-digit year is a date, also far outside the years bookings are made in.
      {"?start_date=0000-01-01&end_date=9999-12-31",
       {jan14Late, jan15Start, beforeLondonMidnight, lateJune30, lastSecondJuly1,
        firstSecondJuly2}},
      {"?start_date=1600-01-01&end_date=2300-01-01",
       {jan14Late, jan15Start, beforeLondonMidnight, lateJune30, lastSecondJuly1,
        firstSecondJuly2}},
      {"?start_date=9999-12-31", {}},
      {"?end_date=0000-12-31", {}},
      {"?end_date=1677-12-31", {}},
  };
  for (const auto& c : cases) {
    Json page = list(c.query, owner);
    EXPECT_EQ(idsOf(page), c.ids) << c.query;
    // The total counts matches after filtering. It can equal the number of ids only while a case's
    // matches fit on one page, so keep that in mind when adding rows.
    EXPECT_EQ(page["total"], c.ids.size()) << c.query;
  }
}

TEST_F(BookingListTest, RefusalsComeBeforeAnyStatement) {
  const std::string owner = aCustomer();
  // Order matters in these cases: a missing login is reported before a bad date, and a bad
  // start_date before a bad end_date. Dates must be real days in exact YYYY-MM-DD form, so
  // 2024-02-29 passes and 2023-02-29 does not.
  ExpectReplies({
      {"/api/bookings?start_date=bad", std::nullopt, 401, "Authentication required\n"},
      {"/api/bookings", std::nullopt, 401, "Authentication required\n"},
      {"/api/bookings?start_date=2025-7-1", owner, 400,
       "Invalid start_date format, use YYYY-MM-DD\n"},
      {"/api/bookings?start_date=01/07/2025", owner, 400,
       "Invalid start_date format, use YYYY-MM-DD\n"},
      {"/api/bookings?start_date=2025-02-30", owner, 400,
       "Invalid start_date format, use YYYY-MM-DD\n"},
      {"/api/bookings?start_date=2025-07-01T00:00:00Z", owner, 400,
       "Invalid start_date format, use YYYY-MM-DD\n"},
      {"/api/bookings?start_date=%202025-07-01", owner, 400,
       "Invalid start_date format, use YYYY-MM-DD\n"},
      {"/api/bookings?end_date=2025-13-01", owner, 400,
       "Invalid end_date format, use YYYY-MM-DD\n"},
      {"/api/bookings?end_date=2024-02-29x", owner, 400,
       "Invalid end_date format, use YYYY-MM-DD\n"},
      {"/api/bookings?end_date=bad&start_date=bad", owner, 400,
       "Invalid start_date format, use YYYY-MM-DD\n"},
      {"/api/bookings?start_date=2024-02-29&end_date=2023-02-29", owner, 400,
       "Invalid end_date format, use YYYY-MM-DD\n"},
      // Not a label of the status type: the database refuses the comparison.
      {"/api/bookings?status=bogus", owner, 500, "Internal server error\n"},
  });
}

}  // namespace
