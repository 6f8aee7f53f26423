#pragma once
// A studio made at random for the free-slot tests: weekly hours, dated
// exceptions, services and bookings in every status, written through the
// routes (the hours) and the database (the rest), and a bookings server with
// chosen slot settings.
#include <date/tz.h>

#include <algorithm>
#include <array>
#include <cstdio>
#include <map>
#include <memory>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "tests/bookings_writes/fixtures.h"

namespace catalogue {

using bookingswrites::scratch;
using nlohmann::json;
using Minute = std::chrono::sys_time<std::chrono::minutes>;

inline const char* const kDayNames[] = {"monday", "tuesday",  "wednesday", "thursday",
                                        "friday", "saturday", "sunday"};
inline const char* const kStatuses[] = {"pending",          "confirmed",    "completed",
                                        "client_cancelled", "we_cancelled", "re-schedule",
                                        "no_show"};

struct Interval {
  int opens, closes;  // minutes after midnight
};
using Day = std::vector<Interval>;

struct Booking {
  Minute start;
  std::string status;
  std::optional<int> minutes;  // the span's length; nullopt: no line has one (60)
};

struct Studio {
  std::array<Day, 7> weekly;  // Monday first
  std::map<date::sys_days, Day> exceptions;
  std::map<std::string, std::optional<int>> services;  // id: duration
  std::vector<Booking> bookings;
  std::string customer;
  int depositsRequired = 0;
};

inline std::string clock(int minutes) {
  char text[8];
  std::snprintf(text, sizeof text, "%02d:%02d", minutes / 60, minutes % 60);
  return text;
}

inline json dayJson(const Day& day) {
  json list = json::array();
  for (const Interval& i : day)
    list.push_back({{"opens", clock(i.opens)}, {"closes", clock(i.closes)}});
  return list;
}

// Up to three ordered intervals on a five-minute grid, often in the small
// hours, where the clocks change, and sometimes touching.
inline Day randomDay(std::mt19937& random) {
  int count = std::uniform_int_distribution<int>(0, 3)(random);
  std::vector<int> edges;
  for (int i = 0; i < 2 * count; ++i) {
    bool early = std::bernoulli_distribution(0.4)(random);
    int minute = early ? std::uniform_int_distribution<int>(0, 4 * 12)(random) * 5
                       : std::uniform_int_distribution<int>(0, 24 * 12)(random) * 5;
    edges.push_back(minute);
  }
  std::sort(edges.begin(), edges.end());
  Day day;
  for (size_t i = 0; i + 1 < edges.size(); i += 2) {
    if (edges[i] < edges[i + 1]) day.push_back({edges[i], edges[i + 1]});
  }
  return day;
}

// Open from a time before 02:00, most often inside the hour the clocks skip or
// repeat, to one between 02:00 and 10:00; sometimes again in the afternoon.
inline Day smallHoursDay(std::mt19937& random) {
  bool inTheChange = std::bernoulli_distribution(0.8)(random);
  int opens = (inTheChange ? std::uniform_int_distribution<int>(12, 23)(random)
                           : std::uniform_int_distribution<int>(0, 11)(random)) *
              5;
  Day day = {{opens, std::uniform_int_distribution<int>(24, 120)(random) * 5}};
  if (std::bernoulli_distribution(0.5)(random)) day.push_back({14 * 60, 17 * 60 + 30});
  return day;
}

// A studio whose bookings and exceptions lie on the dates from..to; on the
// dates of changeDays, exceptions open and close in the small hours.
inline Studio randomStudio(std::mt19937& random, date::sys_days from, date::sys_days to,
                           const date::time_zone* zone,
                           const std::vector<date::sys_days>& changeDays = {}) {
  Studio studio;
  for (Day& day : studio.weekly) day = randomDay(random);
  int days = (to - from).count() + 1;
  for (int i = 0; i < 3; ++i) {
    date::sys_days day = from + date::days(std::uniform_int_distribution<int>(0, days - 1)(random));
    studio.exceptions[day] = std::bernoulli_distribution(0.3)(random) ? Day{} : randomDay(random);
  }
  for (date::sys_days day : changeDays) {
    if (day >= from && day <= to) studio.exceptions[day] = smallHoursDay(random);
  }
  const std::optional<int> durations[] = {15, 30, 45, 50, 0, std::nullopt};
  for (int i = 0; i < 3; ++i) {
    studio.services["svc-" + std::to_string(i)] =
        durations[std::uniform_int_distribution<int>(0, 5)(random)];
  }
  // Bookings over the dates and the day before, on whole minutes.
  Minute first = date::floor<std::chrono::minutes>(zone->to_sys(
      date::local_days{(from - date::days(1)).time_since_epoch()}, date::choose::earliest));
  int spread = (days + 1) * 24 * 60;
  const std::optional<int> lengths[] = {20, 45, 60, 90, 135, 0, std::nullopt};
  for (int i = 0; i < 12 * days; ++i) {
    // Many near the opening hours of the small hours and of the day alike.
    Minute start =
        first + std::chrono::minutes(std::uniform_int_distribution<int>(0, spread / 5)(random) * 5);
    studio.bookings.push_back({start, kStatuses[std::uniform_int_distribution<int>(0, 6)(random)],
                               lengths[std::uniform_int_distribution<int>(0, 6)(random)]});
  }
  studio.depositsRequired = std::bernoulli_distribution(0.3)(random) ? 1 : 0;
  return studio;
}

// Writes the studio: hours through the routes, as an administrator would; the
// rest straight into the database.
inline void writeStudio(const testsupport::TestServer& server, const Studio& studio) {
  scratch().Query({}, "DELETE FROM booking_services");
  scratch().Query({}, "DELETE FROM admin_notifications");
  scratch().Query({}, "DELETE FROM bookings");
  scratch().Query({}, "DELETE FROM services");
  scratch().Query({}, "DELETE FROM exceptional_working_hours");
  std::vector<std::pair<std::string, std::string>> admin = {
      {"Authorization", testsupport::BearerFor("staff", "admin")},
      {"Content-Type", "application/json"}};
  json week;
  for (int i = 0; i < 7; ++i) week[kDayNames[i]] = dayJson(studio.weekly[i]);
  auto reply = server.Send("PUT", "/api/opening-hours/weekly", admin, week.dump());
  ASSERT_EQ(reply.status, 200) << reply.body;
  for (const auto& [day, intervals] : studio.exceptions) {
    auto put = server.Send("PUT", "/api/opening-hours/exceptions/" + date::format("%F", day), admin,
                           json{{"intervals", dayJson(intervals)}}.dump());
    ASSERT_EQ(put.status, 200) << put.body;
  }
  scratch().Query({},
                  "INSERT INTO services (id, name, is_active) VALUES ('svc-line', 'Line', false)");
  for (const auto& [id, minutes] : studio.services) {
    std::optional<std::string> duration;
    if (minutes) duration = std::to_string(*minutes);
    scratch().Query({},
                    "INSERT INTO services (id, name, duration_minutes) VALUES ($1, $1, $2::int)",
                    id, duration);
  }
  scratch().Query({}, "UPDATE users SET deposits_required = $2 WHERE id = $1", studio.customer,
                  studio.depositsRequired);
  for (const Booking& booking : studio.bookings) {
    std::string id =
        scratch()
            .Query({},
                   "INSERT INTO bookings (user_id, start_time, status) "
                   "VALUES ($1, $2, $3) RETURNING id",
                   studio.customer, date::format("%FT%TZ", std::chrono::sys_seconds(booking.start)),
                   booking.status)[0][0]
            .as<std::string>();
    if (!booking.minutes) continue;
    // Two lines, one taking its length from its service, one from an override.
    scratch().Query(
        {},
        "INSERT INTO booking_services (booking_id, service_id, override_duration_minutes) "
        "VALUES ($1, 'svc-line', $2), ($1, 'svc-line', 0)",
        id, *booking.minutes);
  }
}

// The slot settings of a bookings server.
struct Settings {
  std::chrono::minutes interval{15};
  std::chrono::minutes minNotice{0};
  std::optional<long> capacity;
  bool withinOpeningHours = false;
};

// A bookings server on the scratch database with the settings, in the zone.
class Server {
 public:
  Server(const Settings& settings, const date::time_zone* zone) {
    bookings::Deps deps = testsupport::BookingsDeps();
    deps.slots.zone = zone;
    deps.slots.interval = settings.interval;
    deps.slots.minNotice = settings.minNotice;
    deps.slots.withinOpeningHours = settings.withinOpeningHours;
    deps.writes.capacity = settings.capacity;
    bookings::RegisterRoutes(router_, deps);
    server_ = std::make_unique<testsupport::TestServer>(router_);
  }
  const testsupport::TestServer& operator*() const { return *server_; }

 private:
  http::Router router_;
  std::unique_ptr<testsupport::TestServer> server_;
};

}  // namespace catalogue
