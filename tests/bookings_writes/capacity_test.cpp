/*
 * Checks that a configured capacity limits how many bookings may overlap, for creations and for
 * reschedules. Existing bookings are inserted straight into the database, then requests go to
 * program instances started with a given capacity, and the replies are compared with what is
 * stored. The tables cover the edges of time spans and the statuses that count. The race tests
 * send many requests for one slot through two instances at once and measure the result with a
 * separate query, so the limit must hold across instances that share only the database.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <thread>

#include "tests/bookings_writes/fixtures.h"

namespace {

using namespace bookingswrites;
using namespace std::chrono_literals;
using nlohmann::json;

// Written apart from the program: the most bookings that occupy one instant,
// over every booking, with the duration rule and the statuses that occupy.
long highestOccupation() {
  // Counts at the start of each span only, since a count of half-open spans can grow nowhere else.
  // The sum of minutes is cast because make_interval takes an integer.
  return scratch()
      .Query({}, R"(
        WITH spans AS (
          SELECT b.start_time AS s, b.start_time + make_interval(mins => COALESCE((
                   SELECT SUM(COALESCE(bs.override_duration_minutes, sv.duration_minutes))
                   FROM booking_services bs JOIN services sv ON sv.id = bs.service_id
                   WHERE bs.booking_id = b.id), 60)::int) AS e
          FROM bookings b
          WHERE b.status::text NOT IN ('client_cancelled', 'we_cancelled', 're-schedule', 'no_show'))
        SELECT COALESCE(MAX((SELECT COUNT(*) FROM spans o WHERE o.s <= p.s AND p.s < o.e)), 0)
        FROM spans p)")[0][0]
      .as<long>();
}

// A day far enough ahead for every rule, at the given UTC time of day ("10:00").
std::string onDay(int day, const std::string& time) {
  // Day 0 is 30 days after the current UTC date, and the time is added to midnight, so the result
  // does not depend on the hour at which the tests run.
  return scratch()
      .Query({},
             "SELECT to_char(date_trunc('day', now() AT TIME ZONE 'UTC') + interval '30 days' + "
             "$1 * interval '1 day' + $2::time, 'YYYY-MM-DD\"T\"HH24:MI:SS\"Z\"')",
             day, time)[0][0]
      .as<std::string>();
}

// A booking in the given status with lines of the given minutes (none: no lines).
std::string aBookingAt(const std::string& userID, const std::string& start,
                       const std::string& status, std::vector<int> lineMinutes = {}) {
  // Written straight to the table, so no capacity check applies and a slot can be filled in any
  // status.
  std::string id = scratch()
                       .Query({},
                              "INSERT INTO bookings (user_id, start_time, status, created_by) "
                              "VALUES ($1, $2, $3, $1) RETURNING id",
                              userID, start, status)[0][0]
                       .as<std::string>();
  for (int minutes : lineMinutes) {
    // The service itself lasts 999 minutes and the line overrides it. A check that ignored the
    // override would see a far longer booking and give wrong answers.
    std::string service = aService("Line", 10, 999);
    scratch().Query({},
                    "INSERT INTO booking_services (booking_id, service_id, "
                    "override_duration_minutes) VALUES ($1, $2, $3)",
                    id, service, minutes);
  }
  return id;
}

std::string startOf(const std::string& bookingID) {
  return scratch()
      .Query({},
             "SELECT to_char(start_time AT TIME ZONE 'UTC', 'HH24:MI') FROM bookings "
             "WHERE id = $1",
             bookingID)[0][0]
      .as<std::string>();
}

class CapacityTest : public BookingsTest {
 protected:
  void SetUp() override {
    BookingsTest::SetUp();
    // A skip or fatal failure in the base class does not stop this function by itself, and the
    // lines below need what the base has set up.
    if (IsSkipped() || HasFatalFailure()) return;
    customer = aCustomer();
    quarterHours[45] = aService("Cut", 40, 45);
    quarterHours[120] = aService("Colour", 85, 120);
  }
  static bookings::WriteSettings capacityOf(long capacity) {
    bookings::WriteSettings settings;
    settings.capacity = capacity;
    return settings;
  }
  // Only the lengths filled in by SetUp, 45 and 120, can be asked for: operator[] would quietly
  // add an empty identifier for any other.
  std::string creation(const std::string& start, int minutes) {
    return json{{"start_time", start}, {"service_ids", {quarterHours[minutes]}}}.dump();
  }

  std::string customer;
  std::map<int, std::string> quarterHours;  // a service of that many minutes
};

TEST_F(CapacityTest, ACreationThatWouldExceedTheCapacityIsRefused) {
  struct Existing {
    std::string time, status;
    std::vector<int> lines = {};
  };
  // Spans include their start and exclude their end. A booking without lines from 10:00 lasts
  // until 11:00, so a start at 10:59 is refused and one at 11:00 accepted. A creation of 45
  // minutes at 09:15 ends at 10:00 and fits, while at 09:30 it ends at 10:15 and does not. In the
  // last row the existing bookings follow each other, so the long one never makes more than two at
  // once.
  struct Case {
    std::string name;
    long capacity;
    std::vector<Existing> existing;
    std::string start;
    int minutes;
    int status;
  } cases[] = {
      {"same start", 1, {{"10:00", "pending"}}, "10:00", 45, 409},
      {"starts inside a booking without lines (60 minutes)",
       1,
       {{"10:00", "confirmed"}},
       "10:59",
       45,
       409},
      {"starts when it ends", 1, {{"10:00", "pending"}}, "11:00", 45, 201},
      {"ends when it starts", 1, {{"10:00", "pending"}}, "09:15", 45, 201},
      {"ends inside it", 1, {{"10:00", "pending"}}, "09:30", 45, 409},
      {"covers it", 1, {{"10:00", "pending", {15}}}, "09:30", 120, 409},
      {"lines of 30 and 90 minutes last 120",
       1,
       {{"08:30", "pending", {30, 90}}},
       "10:29",
       45,
       409},
      {"an override of 15 minutes", 1, {{"09:30", "pending", {15}}}, "09:45", 45, 201},
      {"across midnight", 1, {{"23:30", "confirmed", {120}}}, "24:30", 45, 409},
      {"completed bookings occupy", 1, {{"10:00", "completed"}}, "10:00", 45, 409},
      {"client_cancelled does not occupy", 1, {{"10:00", "client_cancelled"}}, "10:00", 45, 201},
      {"we_cancelled does not occupy", 1, {{"10:00", "we_cancelled"}}, "10:00", 45, 201},
      {"re-schedule does not occupy", 1, {{"10:00", "re-schedule"}}, "10:00", 45, 201},
      {"no_show does not occupy", 1, {{"10:00", "no_show"}}, "10:00", 45, 201},
      {"capacity 2, one there", 2, {{"10:00", "pending"}}, "10:00", 45, 201},
      {"capacity 2, two there", 2, {{"10:00", "pending"}, {"10:30", "pending"}}, "10:45", 45, 409},
      {"capacity 2, two in turn under a long one",
       2,
       {{"10:00", "pending"}, {"11:00", "pending"}},
       "10:00",
       120,
       201},
  };
  BookingsInstance one(capacityOf(1)), two(capacityOf(2));
  int day = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case has its own day, so bookings left by one case cannot fill the slot of another.
    ++day;
    for (const auto& e : c.existing) {
      // Owned by a fresh customer, so that the counts at the end cover only what the requests
      // created.
      aBookingAt(aCustomer(), onDay(day, e.time), e.status, e.lines);
    }
    // "24:30" is half past midnight of the next day.
    std::string start = c.start == "24:30" ? onDay(day + 1, "00:30") : onDay(day, c.start);
    auto reply = sendTo(c.capacity == 1 ? one.server() : two.server(), "POST", "/api/bookings",
                        customer, creation(start, c.minutes));
    EXPECT_EQ(reply.status, c.status) << reply.body;
    if (c.status == 409) {
      EXPECT_EQ(reply.body, "Time slot not available\n") << "the refusal";
    } else {
      json booking = json::parse(reply.body);
      EXPECT_EQ(booking["status"], "pending") << "an accepted booking is as without the setting";
      EXPECT_EQ(booking["services"].size(), 1u) << "with its line";
    }
  }
  // Of the 17 cases, 9 expect 201 and 8 expect 409.
  EXPECT_EQ(bookingsOf(customer), 9) << "only accepted creations left a booking";
  EXPECT_EQ(notificationsOf(customer, "pending_booking"), 9) << "and a notification";
}

TEST_F(CapacityTest, ARescheduleThatWouldExceedTheCapacityIsRefusedAndLeavesTheBooking) {
  BookingsInstance one(capacityOf(1));
  aBookingAt(aCustomer(), onDay(1, "10:00"), "confirmed");
  // The moved booking lasts 60 minutes and the slot from 10:00 to 11:00 is taken. Moving from
  // 14:00 to 14:30 overlaps the booking's own old time, which must not count against it. A
  // cancelled booking does not occupy, so it may even go to 10:00.
  struct Case {
    std::string name, from, status, to;
    int reply;
  } cases[] = {
      {"into the occupied hour", "14:00", "pending", "10:30", 409},
      {"to its end", "14:00", "pending", "11:00", 200},
      {"within its own time", "14:00", "pending", "14:30", 200},
      {"a cancelled booking anywhere", "14:00", "client_cancelled", "10:00", 200},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::string moved = aBookingAt(customer, onDay(1, c.from), c.status, {60});
    auto reply = sendTo(one.server(), "PUT", "/api/bookings/" + moved, customer,
                        json{{"start_time", onDay(1, c.to)}}.dump());
    EXPECT_EQ(reply.status, c.reply) << reply.body;
    EXPECT_EQ(startOf(moved), c.reply == 200 ? c.to : c.from) << "a refused move changes nothing";
    if (c.reply == 409) {
      EXPECT_EQ(reply.body, "Time slot not available\n") << "the refusal";
    }
    // Clears the day for the next case. The first booking, refused and still at 14:00, would
    // otherwise block the third one's move to 14:30.
    scratch().Query({}, "DELETE FROM bookings WHERE id = $1", moved);
  }
  // Aims at the occupied 10:00 on purpose: the missing booking must be reported as 404, not hidden
  // behind a 409.
  auto missing = sendTo(one.server(), "PUT", "/api/bookings/0123456789ab", customer,
                        json{{"start_time", onDay(1, "10:00")}}.dump());
  EXPECT_EQ(missing.status, 404) << "a booking of nobody is still not found";
  EXPECT_EQ(missing.body, "Booking not found or access denied\n");
}

TEST_F(CapacityTest, WithoutTheSettingOverlappingBookingsAreAccepted) {
  std::string start = onDay(1, "10:00");
  for (int i = 0; i < 3; ++i) {
    auto reply = send("POST", "/api/bookings", customer, creation(start, 45));
    EXPECT_EQ(reply.status, 201) << reply.body;
  }
  std::string moved = aBookingAt(customer, onDay(1, "15:00"), "pending");
  auto move = send("PUT", "/api/bookings/" + moved, customer, json{{"start_time", start}}.dump());
  EXPECT_EQ(move.status, 200) << move.body;
  // Three creations and the moved booking, all at the same start.
  EXPECT_EQ(highestOccupation(), 4) << "no limit: four at 10:00";
}

// Many requests for the same slot, spread over two program instances on one
// database, each held at its commit, after its check.
class CapacityRaceTest : public CapacityTest, public ::testing::WithParamInterface<long> {
 protected:
  static constexpr int kRequests = 12;

  // The write that holds each request's commit.
  template <typename Request>
  std::vector<int> race(const std::string& heldEvent, const std::string& heldTable,
                        const Request& request) {
    // Both instances get the same limit. A lock held inside one process could not coordinate the
    // two, so the check has to hold in the database.
    BookingsInstance one(capacityOf(GetParam())), two(capacityOf(GetParam()));
    // Stays in force until all threads are joined. The delay keeps one request's write uncommitted
    // while others make their check.
    auto held = HoldCommit(heldEvent, heldTable, 0.3);
    // Sized in advance, so each thread writes its own element and no lock is needed.
    std::vector<int> statuses(kRequests);
    std::vector<std::thread> threads;
    for (int i = 0; i < kRequests; ++i) {
      // The index is captured by value because the loop goes on changing it. Odd requests go to
      // the first instance and even ones to the second.
      threads.emplace_back(
          [&, i] { statuses[i] = request(i % 2 ? one.server() : two.server(), i).status; });
    }
    for (auto& thread : threads) thread.join();
    return statuses;
  }
  static long accepted(const std::vector<int>& statuses, int success) {
    return std::count(statuses.begin(), statuses.end(), success);
  }
};

TEST_P(CapacityRaceTest, ConcurrentCreationsNeverExceedIt) {
  std::string body = creation(onDay(1, "10:00"), 45);
  auto statuses = race("INSERT", "bookings", [&](const testsupport::TestServer& server, int) {
    return sendTo(server, "POST", "/api/bookings", customer, body);
  });
  // With a capacity of 1, one request gets 201 and eleven get 409. With 2 it is two and ten.
  EXPECT_EQ(accepted(statuses, 201), GetParam()) << "exactly the capacity is booked";
  EXPECT_EQ(accepted(statuses, 409), kRequests - GetParam()) << "the rest are refused";
  EXPECT_EQ(highestOccupation(), GetParam()) << "never more than the capacity at once";
  EXPECT_EQ(bookingsOf(customer), GetParam()) << "refusals leave no booking";
}

TEST_P(CapacityRaceTest, ConcurrentReschedulesNeverExceedIt) {
  std::vector<std::string> ids;
  for (int i = 0; i < kRequests; ++i) {
    // The bookings start on separate days from day 2 on, so they overlap neither each other nor
    // the target on day 1.
    ids.push_back(aBookingAt(customer, onDay(2 + i, "10:00"), "pending", {45}));
  }
  std::string target = onDay(1, "10:00");
  std::string body = json{{"start_time", target}}.dump();
  // Each request moves a different booking, so they do not meet on one booking's row. What they
  // compete for is the slot.
  auto statuses = race("UPDATE", "bookings", [&](const testsupport::TestServer& server, int i) {
    return sendTo(server, "PUT", "/api/bookings/" + ids[i], customer, body);
  });
  EXPECT_EQ(accepted(statuses, 200), GetParam()) << "exactly the capacity is moved";
  EXPECT_EQ(accepted(statuses, 409), kRequests - GetParam()) << "the rest are refused";
  EXPECT_EQ(highestOccupation(), GetParam()) << "never more than the capacity at once";
  EXPECT_EQ(count("SELECT COUNT(*) FROM bookings WHERE start_time = $1::timestamptz", target),
            GetParam())
      << "the refused ones stayed where they were";
}

// Runs each race once per capacity. With 2, the check must also let a second booking in, not just
// refuse everything after the first.
INSTANTIATE_TEST_SUITE_P(Capacities, CapacityRaceTest, ::testing::Values(1L, 2L));

}  // namespace
