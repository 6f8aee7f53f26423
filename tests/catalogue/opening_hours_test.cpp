/*
 * Calls the opening-hours routes on the test server and checks the status and body of each reply.
 * Reads go through send with an empty caller, and most changes through asAdmin, which sends an
 * administrator's token. openWeek is the valid week the tests store whole or spoil in one place,
 * so a refusal has one cause. The tests count on starting with no stored hours, and those about
 * refusals end by counting rows in the database.
 */
#include <gtest/gtest.h>

#include "tests/bookings_writes/fixtures.h"

namespace {

using namespace bookingswrites;
using nlohmann::json;

// "Authorization" of an administrator, or of a customer.
Headers asRole(const std::string& role) {
  // The subject stays the same for both roles, so a 403 comes from the role alone.
  return {{"Authorization", testsupport::BearerFor("staff-1", role)},
          {"Content-Type", "application/json"}};
}

// A valid week with a split day, a closed day (an empty list) and a whole day written 00:00 to
// 24:00. All seven days are needed, as a week without one is refused.
json openWeek() {
  json day = json::array(
      {{{"opens", "09:00"}, {"closes", "12:30"}}, {{"opens", "13:30"}, {"closes", "17:00"}}});
  return {{"monday", day},
          {"tuesday", day},
          {"wednesday", day},
          {"thursday", day},
          {"friday", day},
          {"saturday", json::array()},
          {"sunday", json::array({{{"opens", "00:00"}, {"closes", "24:00"}}})}};
}

class OpeningHoursTest : public BookingsTest {
 protected:
  // Takes its headers from asRole instead of going through send. The reply comes back unchecked,
  // so each caller must test its status.
  testsupport::Reply asAdmin(const std::string& method, const std::string& target,
                             const std::string& body = "") {
    return server_->Send(method, target, asRole("admin"), body);
  }
  // The studio's today and a later date, as the handlers see them.
  static std::string dayFromToday(int days) {
    // The database takes its clock to the studio's zone before cutting it to a date, so near
    // midnight the result follows the studio and not the machine running the test. At 23:30 UTC, a
    // zone one hour ahead is already on the next date. A negative count gives a past date.
    return scratch()
        .Query({}, "SELECT to_char((now() AT TIME ZONE $1)::date + $2::int, 'YYYY-MM-DD')",
               testsupport::BookingsDeps().slots.zone->name(), days)[0][0]
        .as<std::string>();
  }
};

TEST_F(OpeningHoursTest, AWeekAndExceptionsReadBackAsWritten) {
  auto empty = send("GET", "/api/opening-hours", "");
  ASSERT_EQ(empty.status, 200) << empty.body;
  json nothing = json::parse(empty.body);
  EXPECT_EQ(nothing["time_zone"], testsupport::BookingsDeps().slots.zone->name());
  for (const auto& [day, intervals] : nothing["weekly"].items()) {
    EXPECT_EQ(intervals, json::array()) << day << " is closed before any hours are set";
  }
  EXPECT_EQ(nothing["exceptions"], json::array());

  auto week = asAdmin("PUT", "/api/opening-hours/weekly", openWeek().dump());
  ASSERT_EQ(week.status, 200) << week.body;
  // Both sides are parsed JSON, so the order of the days in the text does not matter, while the
  // order of intervals within a day does.
  EXPECT_EQ(json::parse(week.body)["weekly"], openWeek()) << "the reply carries the new week";

  // One date on each side of today is needed: the two ahead must be listed by date, and
  // yesterday's must be left out.
  std::string holiday = dayFromToday(3), later = dayFromToday(10), past = dayFromToday(-1);
  auto closed = asAdmin("PUT", "/api/opening-hours/exceptions/" + holiday, R"({"intervals":[]})");
  EXPECT_EQ(closed.status, 200) << closed.body;
  auto shorter = asAdmin("PUT", "/api/opening-hours/exceptions/" + later,
                         R"({"intervals":[{"opens":"10:00","closes":"14:00"}]})");
  EXPECT_EQ(shorter.status, 200) << shorter.body;
  // A second PUT to the same date takes the place of the first, so 10:00 to 14:00 must not show up
  // again below.
  auto replaced = asAdmin("PUT", "/api/opening-hours/exceptions/" + later,
                          R"({"intervals":[{"opens":"11:00","closes":"13:00"}]})");
  EXPECT_EQ(replaced.status, 200) << replaced.body;
  auto gone = asAdmin("PUT", "/api/opening-hours/exceptions/" + past, R"({"intervals":[]})");
  EXPECT_EQ(gone.status, 200) << "a past date may be set, though no one sees it: " << gone.body;

  auto read = send("GET", "/api/opening-hours", "");
  ASSERT_EQ(read.status, 200) << read.body;
  // Compared as raw text, so member order and spacing must match too. The past date was set after
  // this reply was made, so equality also shows that it leaves the listing unchanged.
  EXPECT_EQ(read.body, replaced.body) << "GET and the last change's reply agree";
  json hours = json::parse(read.body);
  EXPECT_EQ(hours["weekly"], openWeek());
  EXPECT_EQ(hours["exceptions"],
            json::parse(R"([{"date":")" + holiday + R"(","intervals":[]},{"date":")" + later +
                        R"(","intervals":[{"opens":"11:00","closes":"13:00"}]}])"))
      << "exceptions from today on, by date, a replaced one with its new intervals only";

  auto removed = asAdmin("DELETE", "/api/opening-hours/exceptions/" + holiday);
  EXPECT_EQ(removed.status, 204) << removed.body;
  EXPECT_EQ(removed.body, "");
  // Deleting twice is not silent: the second call finds no row and says so with a 404.
  auto again = asAdmin("DELETE", "/api/opening-hours/exceptions/" + holiday);
  EXPECT_EQ(again.status, 404);
  EXPECT_EQ(again.body, "Exception not found\n");
  // Three dates were set; one is now deleted and yesterday's is not listed, which leaves 1.
  EXPECT_EQ(json::parse(send("GET", "/api/opening-hours", "").body)["exceptions"].size(), 1u)
      << "only the removed date is gone";
}

// Three callers each try three changes. No token or an unreadable one gives 401, while a good
// token with another role gives 403. The bodies and dates are valid, so the refusal cannot come
// from the checks on hours.
TEST_F(OpeningHoursTest, ChangesNeedAnAdministrator) {
  std::string week = openWeek().dump();
  struct Case {
    Headers headers;
    int status;
    std::string message;
  } callers[] = {
      {{{"Content-Type", "application/json"}}, 401, "Authentication required"},
      {{{"Authorization", "Bearer not-a-token"}}, 401, "Authentication required"},
      {asRole("verified_email"), 403, "Admin access required"},
  };
  for (const auto& c : callers) {
    // The element type is spelled out because nested braces alone do not tell the compiler to
    // build tuples. The temporary list lives until the inner loop ends, so the references into it
    // stay valid.
    for (const auto& [method, target, body] :
         std::vector<std::tuple<std::string, std::string, std::string>>{
             {"PUT", "/api/opening-hours/weekly", week},
             {"PUT", "/api/opening-hours/exceptions/2030-01-01", R"({"intervals":[]})"},
             {"DELETE", "/api/opening-hours/exceptions/2030-01-01", ""}}) {
      auto reply = server_->Send(method, target, c.headers, body);
      EXPECT_EQ(reply.status, c.status) << method << " " << target;
      EXPECT_EQ(reply.body, c.message + "\n") << method << " " << target;
    }
  }
  // COUNT gives one row even for an empty table, so the first cell can be read without a check.
  EXPECT_EQ(scratch().Query({}, "SELECT COUNT(*) FROM working_hours")[0][0].as<long>(), 0)
      << "nothing was written";
}

TEST_F(OpeningHoursTest, MistakesInHoursAreRefusedWithTheirFault) {
  // Swaps one day of a good week. The value is any JSON, so a plain string can stand where a list
  // belongs.
  auto weekWith = [](const std::string& day, const json& intervals) {
    json week = openWeek();
    week[day] = intervals;
    return week.dump();
  };
  // Takes JSON and not strings so that a case can pass the number 900 as a time.
  auto interval = [](const json& opens, const json& closes) {
    return json::array({{{"opens", opens}, {"closes", closes}}});
  };
  json week = openWeek();
  json withoutTuesday = week;
  withoutTuesday.erase("tuesday");
  json withFunday = week;
  withFunday["funday"] = json::array();
  // Messages about a week start with the day at fault, those about an exception with "intervals".
  // A time needs two digits on each side, minutes up to 59 and a value up to 24:00, so 9:00, 09:60
  // and 24:01 all fail. With 25:00 to 26:00 both ends are wrong and opens is the one named.
  // 2030-02-30 has the right shape but is no calendar date.
  struct Case {
    std::string target, body, message;
  } cases[] = {
      {"weekly", "", "Invalid request"},
      {"weekly", "not json", "Invalid request"},
      {"weekly", "[]", "Invalid request"},
      {"weekly", withoutTuesday.dump(), "Missing day: tuesday"},
      {"weekly", withFunday.dump(), "Unknown day: the days are monday to sunday"},
      {"weekly", weekWith("monday", "09:00"), "monday: the intervals must be a list"},
      {"weekly", weekWith("monday", json::array({"09:00"})),
       "monday: each interval must be an object"},
      {"weekly", weekWith("friday", json::array({{{"opens", "09:00"}}})),
       "friday: each interval needs \"closes\" as HH:MM text"},
      {"weekly", weekWith("friday", interval(900, "17:00")),
       "friday: each interval needs \"opens\" as HH:MM text"},
      {"weekly", weekWith("monday", interval("9:00", "17:00")),
       "monday: opens must be HH:MM between 00:00 and 24:00"},
      {"weekly", weekWith("monday", interval("09:00", "24:01")),
       "monday: closes must be HH:MM between 00:00 and 24:00"},
      {"weekly", weekWith("monday", interval("09:60", "17:00")),
       "monday: opens must be HH:MM between 00:00 and 24:00"},
      {"weekly", weekWith("monday", interval("25:00", "26:00")),
       "monday: opens must be HH:MM between 00:00 and 24:00"},
      {"weekly", weekWith("monday", interval("09:00:00", "17:00")),
       "monday: opens must be HH:MM between 00:00 and 24:00"},
      {"weekly", weekWith("sunday", interval("17:00", "09:00")),
       "sunday: opens must be before closes"},
      {"weekly", weekWith("sunday", interval("09:00", "09:00")),
       "sunday: opens must be before closes"},
      {"weekly",
       weekWith("monday", json::array({{{"opens", "09:00"}, {"closes", "13:00"}},
                                       {{"opens", "12:00"}, {"closes", "17:00"}}})),
       "monday: intervals overlap or are out of order"},
      {"weekly",
       weekWith("monday", json::array({{{"opens", "14:00"}, {"closes", "17:00"}},
                                       {{"opens", "09:00"}, {"closes", "12:00"}}})),
       "monday: intervals overlap or are out of order"},
      {"exceptions/2030-02-30", R"({"intervals":[]})", "Invalid date: expected YYYY-MM-DD"},
      {"exceptions/2030-1-01", R"({"intervals":[]})", "Invalid date: expected YYYY-MM-DD"},
      {"exceptions/0000-01-01", R"({"intervals":[]})", "Invalid date: expected YYYY-MM-DD"},
      {"exceptions/tomorrow", R"({"intervals":[]})", "Invalid date: expected YYYY-MM-DD"},
      {"exceptions/2030-01-01", "{}", "intervals: required"},
      {"exceptions/2030-01-01", R"({"intervals":null})", "intervals: the intervals must be a list"},
      {"exceptions/2030-01-01", R"({"intervals":[{"opens":"10:00","closes":"10:00"}]})",
       "intervals: opens must be before closes"},
  };
  for (const auto& c : cases) {
    // The checks below carry no message of their own; this adds the target and body to a failure.
    SCOPED_TRACE(c.target + " " + c.body);
    auto reply = asAdmin("PUT", "/api/opening-hours/" + c.target, c.body);
    EXPECT_EQ(reply.status, 400);
    EXPECT_EQ(reply.body, c.message + "\n");
  }
  // DELETE checks the date before looking for it, so month 13 gives 400 and not 404.
  auto badDate = asAdmin("DELETE", "/api/opening-hours/exceptions/2030-13-01");
  EXPECT_EQ(badDate.status, 400);
  EXPECT_EQ(badDate.body, "Invalid date: expected YYYY-MM-DD\n");
  // A week with one bad day must store none of its good days either.
  EXPECT_EQ(scratch().Query({}, "SELECT COUNT(*) FROM working_hours")[0][0].as<long>(), 0);
  EXPECT_EQ(scratch().Query({}, "SELECT COUNT(*) FROM exceptional_working_hours")[0][0].as<long>(),
            0);
}

// The edge of the overlap rule: closing at 12:00 and opening again at 12:00 passes, whereas 13:00
// followed by 12:00 is refused above. The whole day is openWeek's Sunday.
TEST_F(OpeningHoursTest, TouchingIntervalsAndAWholeDayAreAccepted) {
  json week = openWeek();
  week["saturday"] = json::array(
      {{{"opens", "09:00"}, {"closes", "12:00"}}, {{"opens", "12:00"}, {"closes", "18:00"}}});
  auto reply = asAdmin("PUT", "/api/opening-hours/weekly", week.dump());
  ASSERT_EQ(reply.status, 200) << reply.body;
  // The touching intervals come back as two and are not joined into 09:00 to 18:00.
  EXPECT_EQ(json::parse(reply.body)["weekly"], week);
}

}  // namespace
