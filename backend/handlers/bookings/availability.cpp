// GET /api/availability: the starts at which some services can be booked,
// date by date, from the opening hours, the notice and, with a capacity, the
// bookings already made.
#include <date/date.h>

#include <algorithm>
#include <map>

#include "backend/db/pool.h"
#include "backend/handlers/bookings/advance_notice.h"
#include "backend/handlers/bookings/bookings.h"
#include "backend/handlers/bookings/slots.h"
#include "backend/handlers/bookings/steps.h"
#include "backend/handlers/bookings/store/bookings_store.h"
#include "backend/handlers/bookings/store/opening_hours.h"
#include "backend/handlers/bookings/store/studio_store.h"
#include "backend/mw/auth.h"

namespace bookings {
namespace {

using namespace std::chrono;

// Both ends counted.
constexpr long kMostDates = 62;
// More services than one appointment holds; keeps the statement small.
constexpr size_t kMostServices = 20;

struct AvailabilityQuery {
  std::vector<std::string> serviceIDs;  // as given, repeats kept
  date::sys_days from, to;
};

struct AvailabilityReply {
  std::string timeZone;
  minutes duration{0};
  std::vector<std::pair<date::sys_days, std::vector<Micros>>> slots;

  void WriteJson(http::JsonWriter& json) const {
    json.BeginObject()
        .Member("time_zone", timeZone)
        .Member("duration_minutes", static_cast<int64_t>(duration.count()))
        .Key("slots")
        .BeginObject();
    for (const auto& [day, starts] : slots) {
      json.Key(FormatDay(day)).BeginArray();
      for (Micros start : starts) json.String(date::format("%FT%TZ", floor<seconds>(start)));
      json.EndArray();
    }
    json.EndObject().EndObject();
  }
};

date::sys_days dateParameter(const http::Request& r, const char* name) {
  std::string text = r.Query(name);
  if (text.empty()) http::Fail(400, std::string("The ") + name + " date is required (YYYY-MM-DD)");
  auto day = ParseDay(text);
  if (!day) http::Fail(400, std::string("Invalid ") + name + " date: expected YYYY-MM-DD");
  return *day;
}

AvailabilityQuery parseQuery(const http::Request& r) {
  AvailabilityQuery query;
  std::string ids = r.Query("service_ids");
  if (ids.empty()) http::Fail(400, "At least one service is required");
  for (size_t begin = 0;;) {
    size_t comma = ids.find(',', begin);
    query.serviceIDs.push_back(ids.substr(begin, comma - begin));
    if (comma == std::string::npos) break;
    begin = comma + 1;
  }
  if (query.serviceIDs.size() > kMostServices) {
    http::Fail(400, "At most " + std::to_string(kMostServices) + " services");
  }
  for (const std::string& id : query.serviceIDs) {
    // No service has an empty identifier, and none can hold a NUL.
    if (id.empty() || id.find('\0') != std::string::npos) http::Fail(400, "Unknown service");
  }
  query.from = dateParameter(r, "from");
  query.to = dateParameter(r, "to");
  if (query.from > query.to) http::Fail(400, "The from date is after the to date");
  if ((query.to - query.from).count() + 1 > kMostDates) {
    http::Fail(400, "At most " + std::to_string(kMostDates) + " dates");
  }
  return query;
}

// The caller's user id, or nullopt without a valid token.
std::optional<std::string> optionalCaller(const http::Request& r) {
  // A refused token is no caller here: anyone may ask for the free slots.
  try {
    return mw::UserID(r);
  } catch (const http::StatusError&) {
    return std::nullopt;
  }
}

// What a booking of the services, each counted as often as it is listed, asks for.
struct Asked {
  minutes duration;          // of its slots
  minutes occupies;          // as the capacity check counts it
  int depositsRequired = 0;  // the caller's; 0 without one
};

// 400 "Unknown service" unless every one of the services can be booked.
Asked readServices(db::ConnectionPool& pool, const context::Context& ctx,
                   const AvailabilityQuery& query, const std::optional<std::string>& caller) {
  const store::BookableServices bookable =
      store::ReadBookableServices(pool, ctx, query.serviceIDs, caller);
  std::map<std::string, std::optional<minutes>> durations;
  for (const store::BookableService& service : bookable.services) {
    durations[service.id] =
        service.durationMinutes ? std::optional<minutes>(*service.durationMinutes) : std::nullopt;
  }
  // The sum of the durations there are, nullopt when no service has one.
  std::optional<minutes> sum;
  for (const std::string& id : query.serviceIDs) {
    auto found = durations.find(id);
    if (found == durations.end()) http::Fail(400, "Unknown service");
    if (found->second) sum = sum.value_or(minutes(0)) + *found->second;
  }
  return {BookingDuration(sum.value_or(minutes(0))), OccupiedDuration(sum),
          bookable.depositsRequired};
}

// The occupying bookings that can meet a booking of duration starting from
// first to last, by start.
std::vector<Span> readOccupied(db::ConnectionPool& pool, const context::Context& ctx, Micros first,
                               Micros last, minutes duration) {
  std::vector<Span> spans;
  auto at = [](int64_t micros) { return Micros{microseconds(micros)}; };
  for (const store::OccupiedSpan& span : store::OccupiedSpans(
           pool, ctx, timeutil::FormatSecondsForPostgres(floor<seconds>(first - kCapacityLookBack)),
           timeutil::FormatSecondsForPostgres(floor<seconds>(last + duration)))) {
    spans.push_back(Span{at(span.startMicros), at(span.endMicros)});
  }
  return spans;
}

template <typename Refused>
void removeIf(std::vector<Micros>& starts, Refused&& refused) {
  starts.erase(std::remove_if(starts.begin(), starts.end(), refused), starts.end());
}

}  // namespace

void GetAvailabilityHandler::operator()(http::ResponseWriter& w, http::Request& r) const {
  AvailabilityQuery query = parseQuery(r);
  Asked asked = readServices(*DB, r.Ctx(), query, optionalCaller(r));
  minutes duration = asked.duration;
  OpeningHours hours = store::OpeningHoursBetween(*DB, r.Ctx(), query.from, query.to,
                                                  "Failed to fetch opening hours");

  // Starts up to the notice are gone; the notice of booking creation for those who owe deposits.
  Micros noticeEnds =
      floor<microseconds>(Now()) +
      (asked.depositsRequired > 0 ? duration_cast<minutes>(kNoticeForDepositors) : slots.minNotice);
  AvailabilityReply reply{slots.zone->name(), duration, {}};
  std::optional<Micros> first, last;
  for (date::sys_days day = query.from; day <= query.to; day += date::days(1)) {
    std::vector<Micros> starts =
        CandidateStarts(hours.On(day), day, slots.zone, slots.interval, duration);
    removeIf(starts, [&](Micros start) { return start <= noticeEnds; });
    if (!starts.empty()) {
      first = first.value_or(starts.front());
      last = starts.back();
    }
    reply.slots.emplace_back(day, std::move(starts));
  }
  if (!capacity || !first || asked.occupies <= minutes(0)) {
    return http::WriteJSONValue(w, reply, 200);
  }

  std::vector<Span> occupied = readOccupied(*DB, r.Ctx(), *first, *last, asked.occupies);
  for (auto& [day, starts] : reply.slots) {
    removeIf(starts, [&](Micros start) {
      return !FitsCapacity(occupied, start, start + asked.occupies, *capacity);
    });
  }
  http::WriteJSONValue(w, reply, 200);
}

}  // namespace bookings
