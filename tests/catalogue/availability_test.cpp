/*
 * Checks the availability endpoint against a second, deliberately slow calculation of the same
 * answer. Random studios are written to the database, the endpoint is asked for a range of dates,
 * and referenceSlots walks those dates minute by minute to find what should be offered. Wall times
 * are turned into instants by searching the clock of London, so the days on which the clocks
 * change are covered too. Because time passes during a request, the comparison uses one set of
 * starts that must appear and a wider one that may. A second test lists the query mistakes and the
 * reply to each.
 */
#include <gtest/gtest.h>

#include <set>

#include "tests/catalogue/studio.h"

namespace {

using namespace catalogue;
using namespace std::chrono;
using namespace std::chrono_literals;

const date::time_zone* london() { return date::locate_zone("Europe/London"); }

// Written apart from the program, by brute force over whole minutes.

// The instant of a wall time: the earliest minute that shows it; when no minute
// does (the clocks went forward over it), the wall time read with the offset of
// the minute before the first one that shows a later time.
Minute referenceInstant(date::sys_days day, int wallMinutes) {
  // wallMinutes counts from local midnight, so 600 means 10:00.
  date::local_time<minutes> wall{date::local_days{day.time_since_epoch()} + minutes(wallMinutes)};
  // The wall time read as if it were UTC. UTC offsets do not exceed 14 hours, so the instant
  // sought lies within 14 hours either side of it.
  Minute guess{wall.time_since_epoch()};
  auto local = [](Minute m) { return date::floor<minutes>(london()->to_local(m)); };
  // Scanning upwards settles times that occur twice. When the clocks go back, 01:30 shows at
  // 00:30Z and again at 01:30Z, and the first is returned.
  for (Minute m = guess - 14h; m <= guess + 14h; m += 1min) {
    if (local(m) == wall) return m;
  }
  // Reached only for a skipped wall time. When the clocks go forward at 01:00Z, 01:30 never shows;
  // the first later reading is 02:00, the offset a minute before is 0, and the result is 01:30Z,
  // which the clock shows as 02:30.
  for (Minute m = guess - 14h; m <= guess + 14h; m += 1min) {
    if (local(m) > wall) {
      minutes offsetBefore = local(m - 1min).time_since_epoch() - (m - 1min).time_since_epoch();
      return Minute{wall.time_since_epoch() - offsetBefore};
    }
  }
  ADD_FAILURE() << "no instant for " << date::format("%F %R", wall);
  return guess;
}

// Half-open: the start is occupied and the end is not, so a booking may begin the minute another
// ends.
struct Span {
  Minute start, end;
};

std::vector<Span> occupyingSpans(const Studio& studio) {
  static const std::set<std::string> kFree = {"client_cancelled", "we_cancelled", "re-schedule",
                                              "no_show"};
  std::vector<Span> spans;
  for (const Booking& b : studio.bookings) {
    if (kFree.count(b.status)) continue;
    // A booking without a length counts as 60 minutes, while a length of 0 stays 0 and occupies
    // nothing.
    spans.push_back({b.start, b.start + minutes(b.minutes.value_or(60))});
  }
  return spans;
}

// Every start the studio should offer on the date, minute by minute, notice aside.
// A booking of the duration takes occupies of the capacity (its lines' sum, 60
// minutes when no line has a duration).
std::vector<Minute> referenceSlots(const Studio& studio, const Settings& settings,
                                   date::sys_days day, minutes duration, minutes occupies) {
  auto exception = studio.exceptions.find(day);
  // An exception replaces the weekly hours of its date entirely, so one without intervals closes
  // the day. ISO weekdays run from Monday as 1 to Sunday as 7, hence the subtraction for the array
  // index.
  const Day& hours = exception != studio.exceptions.end()
                         ? exception->second
                         : studio.weekly[date::weekday(day).iso_encoding() - 1];
  std::vector<std::pair<Minute, Minute>> open;
  for (const Interval& i : hours) {
    open.emplace_back(referenceInstant(day, i.opens), referenceInstant(day, i.closes));
  }
  std::vector<Span> spans = occupyingSpans(studio);
  std::vector<Minute> slots;
  Minute dayStart{date::sys_days(day).time_since_epoch()};
  // The scan starts at UTC midnight less three hours and lasts 30 hours, wider than the local
  // date. The extra minutes do no harm, since a start must also fall inside an opening interval.
  for (Minute m = dayStart - 3h; m < dayStart + 27h; m += 1min) {
    bool offered = false;
    for (const auto& [opens, closes] : open) {
      // Steps are counted from the opening, not from midnight: opening at 09:10 with a 15-minute
      // interval gives 09:10, 09:25 and so on. The end may touch the closing time, so 45 minutes
      // before 17:00 can start at 16:15 at the latest.
      offered = offered ||
                (m >= opens && (m - opens) % settings.interval == 0min && m + duration <= closes);
    }
    if (!offered) continue;
    if (settings.capacity) {
      // Every minute of the new booking must fit, and the loop stops at the first that does not.
      // With occupies at 0 it never runs and the start stays offered.
      for (Minute t = m; offered && t < m + occupies; t += 1min) {
        // Starts at 1 for the new booking itself. With a capacity of 2, one overlapping booking
        // still fits (2 <= 2) and two do not (3 > 2).
        long occupation = 1;
        for (const Span& s : spans) {
          // Only bookings that start at most 24 hours before the candidate are counted, however
          // long they last.
          occupation += s.start >= m - 24h && s.start < m + occupies && s.start <= t && t < s.end;
        }
        offered = occupation <= *settings.capacity;
      }
    }
    if (offered) slots.push_back(m);
  }
  return slots;
}

std::string utc(Minute m) { return date::format("%FT%TZ", sys_seconds(m)); }

// The next change of the clocks in London at least a week from now.
date::sys_days nextClockChange(sys_seconds after) {
  // The end of the offset period in force a week from now is the next change; rounding down to the
  // day drops its hour.
  auto info = london()->get_info(after + date::days(7));
  return date::floor<date::days>(info.end);
}

class AvailabilityTest : public bookingswrites::BookingsTest {};

TEST_F(AvailabilityTest, OffersExactlyTheStartsThatABruteForceFinds) {
  std::string customer = bookingswrites::aCustomer();
  auto now = floor<seconds>(system_clock::now());
  // The names hold only for part of the year: this is whichever change comes first, and the next
  // line finds the one after it.
  date::sys_days spring = nextClockChange(now);
  date::sys_days autumn = nextClockChange(sys_seconds(spring) + date::days(1));
  date::sys_days today = date::floor<date::days>(now);
  // Around both changes of the clocks, and from today, where the notice cuts in.
  struct Window {
    date::sys_days from, to;
  } windows[] = {{spring - date::days(2), spring + date::days(2)},
                 {autumn - date::days(2), autumn + date::days(2)},
                 {today, today + date::days(3)}};
  const Settings settingsOf[] = {
      {15min, 0min, 1},   {20min, 0min, 2}, {30min, 90min, std::nullopt},
      {15min, 600min, 2}, {10min, 0min, 1}, {45min, 30min, std::nullopt}};
  int cases = 0;
  // Settings repeat every six seeds and windows every three, so each setting meets one window and
  // is tried with three different studios.
  for (unsigned seed = 1; seed <= 18; ++seed) {
    std::mt19937 random(seed);
    const Window& window = windows[seed % 3];
    Settings settings = settingsOf[seed % 6];
    SCOPED_TRACE("seed " + std::to_string(seed) + ", from " + date::format("%F", window.from));
    // Every other studio opens and closes in the small hours of the changes.
    std::vector<date::sys_days> changes;
    if (seed % 2) changes = {spring, autumn};
    Studio studio = randomStudio(random, window.from, window.to, london(), changes);
    studio.customer = customer;
    Server server(settings, london());
    writeStudio(*server, studio);
    // A fatal failure inside writeStudio only returns from that function, so the test has to stop
    // here itself.
    if (HasFatalFailure()) return;

    // Services listed with repeats; durations that add up to 0 count 60.
    std::vector<std::string> ids;
    int sum = 0;
    bool anyDuration = false;
    for (int i = 0, n = std::uniform_int_distribution<int>(1, 3)(random); i < n; ++i) {
      std::string id = "svc-" + std::to_string(std::uniform_int_distribution<int>(0, 2)(random));
      ids.push_back(id);
      sum += studio.services[id].value_or(0);
      anyDuration = anyDuration || studio.services[id].has_value();
    }
    minutes duration{sum > 0 ? sum : 60};
    // Differs from the duration when the services do have lengths but these add up to 0: the visit
    // is then quoted as 60 minutes yet takes up no capacity.
    minutes occupies{anyDuration ? sum : 60};
    std::string list;
    for (const auto& id : ids) list += (list.empty() ? "" : ",") + id;
    bool withToken = std::bernoulli_distribution(0.7)(random);
    // The 48-hour notice replaces the usual one only if the caller is identified and owes a
    // deposit; without a token the server cannot know about the deposit.
    minutes notice = withToken && studio.depositsRequired > 0 ? minutes(48h) : settings.minNotice;

    // Rounded down here and up after the reply, so the server's own reading of the clock lies
    // between the two.
    auto before = floor<minutes>(system_clock::now());
    auto reply = (*server).Send(
        "GET",
        "/api/availability?service_ids=" + list + "&from=" + date::format("%F", window.from) +
            "&to=" + date::format("%F", window.to),
        withToken
            ? std::vector<std::pair<std::string, std::string>>{{"Authorization",
                                                                testsupport::BearerFor(
                                                                    customer, "verified_email")}}
            : std::vector<std::pair<std::string, std::string>>{});
    auto after = ceil<minutes>(system_clock::now());
    ASSERT_EQ(reply.status, 200) << reply.body;
    json got = json::parse(reply.body);
    EXPECT_EQ(got["time_zone"], "Europe/London");
    EXPECT_EQ(got["duration_minutes"], duration.count()) << list;
    ASSERT_EQ(got["slots"].size(), static_cast<size_t>((window.to - window.from).count() + 1))
        << "every date of the range is present";

    for (date::sys_days day = window.from; day <= window.to; day += date::days(1)) {
      std::string key = date::format("%F", day);
      SCOPED_TRACE(key);
      ASSERT_TRUE(got["slots"].contains(key));
      std::vector<std::string> offered = got["slots"][key];
      std::set<std::string> expected, allowed;
      for (Minute m : referenceSlots(studio, settings, day, duration, occupies)) {
        // Starts past the notice, as the clock read before and after the request.
        if (m > after + notice) expected.insert(utc(m));
        if (m > before + notice) allowed.insert(utc(m));
      }
      EXPECT_TRUE(std::is_sorted(offered.begin(), offered.end())) << "ascending";
      std::set<std::string> offeredSet(offered.begin(), offered.end());
      EXPECT_EQ(offeredSet.size(), offered.size()) << "each start once";
      for (const auto& start : expected) {
        EXPECT_TRUE(offeredSet.count(start)) << "not offered: " << start;
      }
      for (const auto& start : offered) {
        EXPECT_TRUE(allowed.count(start)) << "offered but not free: " << start;
      }
      // Counts dates on which something had to be offered, so that the test cannot pass by
      // comparing empty sets.
      cases += !expected.empty();
    }
  }
  EXPECT_GT(cases, 10) << "dates with free slots: the studios are not all closed";
}

}  // namespace

namespace {

TEST_F(AvailabilityTest, MistakesInTheQueryAreRefusedWithTheirFault) {
  scratch().Query({}, R"(INSERT INTO services (id, name, duration_minutes, is_active) VALUES
                         ('cut', 'Cut', 45, true), ('old', 'Old', 30, false))");
  std::string range = "&from=2030-01-07&to=2030-01-08";
  std::string many;
  // The same service 21 times, which shows that the limit of 20 counts repeats.
  for (int i = 0; i < 21; ++i) many += (many.empty() ? "" : ",") + std::string("cut");
  struct Case {
    std::string query, message;
  } cases[] = {
      {"from=2030-01-07&to=2030-01-08", "At least one service is required"},
      {"service_ids=" + range, "At least one service is required"},
      {"service_ids=nope" + range, "Unknown service"},
      {"service_ids=old" + range, "Unknown service"},
      {"service_ids=cut,nope" + range, "Unknown service"},
      {"service_ids=cut,,cut" + range, "Unknown service"},
      {"service_ids=cut%00" + range, "Unknown service"},
      {"service_ids=" + many + range, "At most 20 services"},
      {"service_ids=cut&to=2030-01-08", "The from date is required (YYYY-MM-DD)"},
      {"service_ids=cut&from=2030-01-07", "The to date is required (YYYY-MM-DD)"},
      {"service_ids=cut&from=2030-02-30&to=2030-03-01", "Invalid from date: expected YYYY-MM-DD"},
      {"service_ids=cut&from=2030-01-07&to=08.01.2030", "Invalid to date: expected YYYY-MM-DD"},
      {"service_ids=cut&from=2030-01-07T00:00&to=2030-01-08",
       "Invalid from date: expected YYYY-MM-DD"},
      {"service_ids=cut&from=2030-01-08&to=2030-01-07", "The from date is after the to date"},
      {"service_ids=cut&from=2030-01-01&to=2030-03-04", "At most 62 dates"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.query);
    auto reply = send("GET", "/api/availability?" + c.query, "");
    EXPECT_EQ(reply.status, 400);
    EXPECT_EQ(reply.body, c.message + "\n");
  }
  // January, February and three days of March 2030 make 31 + 28 + 3 = 62 dates. The last case
  // above ends one day later, at 63, and is refused.
  auto longest = send("GET", "/api/availability?service_ids=cut&from=2030-01-01&to=2030-03-03", "");
  EXPECT_EQ(longest.status, 200) << "62 dates, both ends counted: " << longest.body;
  EXPECT_EQ(json::parse(longest.body)["slots"].size(), 62u);
  auto unknownCaller = server_->Send("GET", "/api/availability?service_ids=cut" + range,
                                     {{"Authorization", "Bearer not-a-token"}});
  EXPECT_EQ(unknownCaller.status, 200) << "a token is optional: " << unknownCaller.body;
}

}  // namespace
