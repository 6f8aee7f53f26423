/*
 * Checks that creating and moving bookings obeys the same rule as the list of offered starts. One
 * test asks the availability endpoint for its starts, books each of them, and then tries times
 * that were left out and expects a 409. Another lets two customers race for a single place. The
 * last switches the rule off through the fourth setting and books while the studio has no hours at
 * all.
 */
#include <gtest/gtest.h>

#include <set>
#include <thread>

#include "tests/catalogue/studio.h"

namespace {

using namespace catalogue;
using namespace std::chrono;
using namespace std::chrono_literals;
using bookingswrites::sendTo;

const date::time_zone* london() { return date::locate_zone("Europe/London"); }

class EnforcementTest : public bookingswrites::BookingsTest {
 protected:
  // The ids of the customer's bookings, for removing those a test made.
  static std::set<std::string> bookingsOf(const std::string& customer) {
    std::set<std::string> ids;
    for (const auto& row :
         scratch().Query({}, "SELECT id FROM bookings WHERE user_id = $1", customer)) {
      ids.insert(row[0].as<std::string>());
    }
    return ids;
  }
  // Passing an empty set removes everything the customer has booked. The first test does this
  // after each creation, so that one trial does not use up the capacity of the next.
  static void removeAllBut(const std::string& customer, const std::set<std::string>& kept) {
    for (const std::string& id : bookingsOf(customer)) {
      if (kept.count(id)) continue;
      scratch().Query({}, "DELETE FROM admin_notifications WHERE booking_id = $1", id);
      scratch().Query({}, "DELETE FROM bookings WHERE id = $1", id);
    }
  }
};

TEST_F(EnforcementTest, EveryOfferedStartBooksAndOthersAreRefused) {
  // Kept apart from the customer who books, so that clearing up after each trial leaves the
  // studio's own bookings, and with them the offered starts, as they were.
  std::string owner = bookingswrites::aCustomer();  // holds the studio's bookings
  std::string customer = bookingswrites::aCustomer();
  date::sys_days from = date::floor<date::days>(system_clock::now()) + date::days(10);
  date::sys_days to = from + date::days(1);
  int offeredSeen = 0, refusedSeen = 0;
  for (unsigned seed = 1; seed <= 4; ++seed) {
    SCOPED_TRACE("seed " + std::to_string(seed));
    std::mt19937 random(seed);
    // The four seeds cover every pairing of a 15 or 20 minute interval with a capacity of 1 or 2.
    // The last member turns enforcement on.
    Settings settings{seed % 2 ? 15min : 20min, 0min, seed <= 2 ? 1 : 2, true};
    Server server(settings, london());
    Studio studio = randomStudio(random, from, to, london());
    // Most days open, so that there is something to book.
    for (Day& day : studio.weekly) day = {{9 * 60, 12 * 60 + 30}, {13 * 60 + 15, 17 * 60}};
    // Without its exception the first date follows the weekly hours set above; the second date may
    // still have one.
    studio.exceptions.erase(from);
    studio.customer = owner;
    writeStudio(*server, studio);
    if (HasFatalFailure()) return;
    // Remembered to prove at the end of the round that no booking of the studio was removed or
    // added.
    std::set<std::string> studioBookings = bookingsOf(owner);

    std::string service = "svc-" + std::to_string(seed % 3);
    json body = {{"service_ids", {service}}};
    auto reply = (*server).Send("GET", "/api/availability?service_ids=" + service +
                                           "&from=" + date::format("%F", from) +
                                           "&to=" + date::format("%F", to));
    ASSERT_EQ(reply.status, 200) << reply.body;
    std::set<std::string> offered;
    json slots = json::parse(reply.body)["slots"];
    for (const auto& [day, starts] : slots.items()) {
      // Both dates go into one set of UTC texts, so an offered start can be looked up without
      // knowing its local date.
      for (const auto& start : starts) offered.insert(start.get<std::string>());
    }
    EXPECT_FALSE(offered.empty()) << "the studio opens on both dates: " << reply.body;

    for (const std::string& start : offered) {
      body["start_time"] = start;
      auto created = sendTo(*server, "POST", "/api/bookings", customer, body.dump());
      EXPECT_EQ(created.status, 201) << "offered " << start << ": " << created.body;
      removeAllBut(customer, {});
      ++offeredSeen;
    }

    // Every five minutes of both dates, and starts off the minute, that were not offered.
    Minute first{date::sys_days(from).time_since_epoch()};
    std::vector<std::string> others;
    // From UTC midnight this gives 576 times, among them closed hours, starts off the interval and
    // starts already full.
    for (Minute m = first; m < first + 48h; m += 5min) {
      std::string start = date::format("%FT%TZ", sys_seconds(m));
      if (!offered.count(start)) others.push_back(start);
    }
    for (const std::string& start : offered) {
      // The first 17 characters run up to the colon before the seconds, so "2030-01-07T09:00:00Z"
      // becomes "2030-01-07T09:00:30Z". Half a minute is enough to be refused.
      others.push_back(start.substr(0, 17) + "30Z");  // half a minute late
    }
    std::shuffle(others.begin(), others.end(), random);
    // Taking the smaller size matters, because resize would otherwise fill a short list with empty
    // texts.
    others.resize(std::min<size_t>(others.size(), 60));
    for (const std::string& start : others) {
      body["start_time"] = start;
      auto created = sendTo(*server, "POST", "/api/bookings", customer, body.dump());
      EXPECT_EQ(created.status, 409) << "not offered " << start << ": " << created.body;
      EXPECT_EQ(created.body, "Time slot not available\n");
      ++refusedSeen;
    }
    EXPECT_TRUE(bookingsOf(customer).empty()) << "a refused creation leaves no booking";

    // A booking made before the rule, far away, moves only to a start that is offered.
    std::string moved = scratch()
                            .Query({},
                                   "INSERT INTO bookings (user_id, start_time) "
                                   "VALUES ($1, now() + interval '300 days') RETURNING id",
                                   customer)[0][0]
                            .as<std::string>();
    // The service line gives the booking its length, which the check of a new start needs.
    // Inserting both rows directly avoids the creation rule, which a start 300 days away might not
    // pass.
    scratch().Query({}, "INSERT INTO booking_services (booking_id, service_id) VALUES ($1, $2)",
                    moved, service);
    // The refused moves come first; each should leave the booking where it is, far from the dates
    // under test.
    for (size_t i = 0; i < others.size() && i < 10; ++i) {
      auto refused = sendTo(*server, "PUT", "/api/bookings/" + moved, customer,
                            json{{"start_time", others[i]}}.dump());
      EXPECT_EQ(refused.status, 409) << "moved to " << others[i] << ": " << refused.body;
    }
    std::vector<std::string> someOffered(offered.begin(), offered.end());
    std::shuffle(someOffered.begin(), someOffered.end(), random);
    for (size_t i = 0; i < someOffered.size() && i < 10; ++i) {
      auto accepted = sendTo(*server, "PUT", "/api/bookings/" + moved, customer,
                             json{{"start_time", someOffered[i]}}.dump());
      EXPECT_EQ(accepted.status, 200) << "moved to " << someOffered[i] << ": " << accepted.body;
      // Put back after each accepted move, so that every trial starts from the same place and the
      // next one is again a real move.
      scratch().Query(
          {}, "UPDATE bookings SET start_time = now() + interval '300 days' WHERE id = $1", moved);
    }
    removeAllBut(customer, {});
    EXPECT_EQ(bookingsOf(owner), studioBookings) << "the studio's bookings are untouched";
  }
  // Lower limits that keep the test from passing when the studios offered hardly anything or few
  // starts were refused.
  EXPECT_GT(offeredSeen, 20);
  EXPECT_GT(refusedSeen, 100);
}

// Two creations for the same start, with room for one. If the check and the insert were not
// guarded together, both could find the place free and both would get 201.
TEST_F(EnforcementTest, TwoCustomersRacingForTheLastPlaceGetOne201AndOne409) {
  std::string first = bookingswrites::aCustomer(), second = bookingswrites::aCustomer();
  std::string service = bookingswrites::aService("Cut", 40, 45);
  Server server(Settings{15min, 0min, 1, true}, london());
  json open = json::array({{{"opens", "09:00"}, {"closes", "17:00"}}});
  json week;
  // Each weekday gets the same hours, so the outcome does not depend on the day the test is run.
  for (const char* name : kDayNames) week[name] = open;
  auto hours =
      (*server).Send("PUT", "/api/opening-hours/weekly",
                     {{"Authorization", testsupport::BearerFor("staff", "admin")}}, week.dump());
  ASSERT_EQ(hours.status, 200) << hours.body;
  std::string day =
      date::format("%F", date::floor<date::days>(system_clock::now()) + date::days(9));
  auto reply = (*server).Send(
      "GET", "/api/availability?service_ids=" + service + "&from=" + day + "&to=" + day);
  ASSERT_EQ(reply.status, 200) << reply.body;
  json slots = json::parse(reply.body)["slots"][day];
  ASSERT_FALSE(slots.empty()) << reply.body;
  // The fourth start offered: with a 15-minute interval from 09:00 and nothing booked, that is
  // 09:45 London time.
  std::string body = json{{"service_ids", {service}}, {"start_time", slots[3]}}.dump();

  // Each creation holds its commit, so that both reach the check before either commits.
  auto held = bookingswrites::HoldCommit("INSERT", "bookings", 0.3);
  // One element for each thread, so the two can write their results without a lock.
  std::vector<int> statuses(2);
  std::vector<std::thread> racers;
  for (int i = 0; i < 2; ++i) {
    racers.emplace_back([&, i] {
      statuses[i] = sendTo(*server, "POST", "/api/bookings", i ? second : first, body).status;
    });
  }
  for (auto& racer : racers) racer.join();
  // Either customer may win, so the statuses are sorted before the comparison.
  std::sort(statuses.begin(), statuses.end());
  EXPECT_EQ(statuses, (std::vector<int>{201, 409})) << "one books the last place, one is refused";
}

TEST_F(EnforcementTest, OffTheRuleAStartOutsideTheHoursBooksAsBefore) {
  std::string customer = bookingswrites::aCustomer();
  std::string service = bookingswrites::aService("Cut", 40, 45);
  // The fourth member is false here, the only difference from the race above. The start 240 hours,
  // 7 minutes and 30 seconds ahead lies on a date without hours, so with the rule on it would get
  // a 409.
  Server server(Settings{15min, 0min, 1, false}, london());
  // No opening hours at all: every date is closed.
  auto created = sendTo(
      *server, "POST", "/api/bookings", customer,
      json{{"service_ids", {service}}, {"start_time", bookingswrites::startIn(240h + 7min + 30s)}}
          .dump());
  EXPECT_EQ(created.status, 201) << created.body;
}

}  // namespace
