// The studio's opening hours: GET /api/opening-hours for anyone, and the
// administrators' changes of the week and of single dates.
#include "backend/db/pool.h"
#include "backend/handlers/bookings/bookings.h"
#include "backend/handlers/bookings/steps.h"
#include "backend/handlers/bookings/store/opening_hours.h"

namespace bookings {
namespace {

// Exceptions are listed up to this date: the end of every date the hours can hold.
constexpr date::sys_days kLastDay{date::year{9999} / date::December / date::day{31}};

// The studio's date now.
date::sys_days today(const date::time_zone* zone) {
  auto local = zone->to_local(std::chrono::floor<std::chrono::seconds>(Now()));
  return date::sys_days{date::floor<date::days>(local).time_since_epoch()};
}

// The hours with the exceptions from the studio's today on, as the reader (a
// pool and its context, or a transaction) reads them.
template <typename... Reader>
OpeningHoursReply currentHours(const date::time_zone* zone, Reader&... reader) {
  return OpeningHoursReply{zone->name(),
                           store::OpeningHoursBetween(reader..., today(zone), kLastDay,
                                                      "Failed to fetch opening hours")};
}

// A body parsed by parse: 400 with the fault in the hours, or "Invalid request"
// for a body that is not a JSON object.
template <typename T>
T hoursIn(http::Request& r, T (*parse)(std::string_view)) {
  std::string body = r.ReadBody();
  // A fault in the hours is told to the caller; any other is a body that does not decode.
  try {
    return parse(body);
  } catch (const HoursFault& fault) {
    http::Fail(400, fault.what());
  } catch (const std::exception& e) {
    http::Fail(400, "Invalid request", std::string("Failed to decode request: ") + e.what());
  }
}

date::sys_days dateOfPath(const http::Request& r) {
  auto day = ParseDay(r.PathValue("date"));
  if (!day) http::Fail(400, "Invalid date: expected YYYY-MM-DD");
  return *day;
}

}  // namespace

void GetOpeningHoursHandler::operator()(http::ResponseWriter& w, http::Request& r) const {
  const context::Context& ctx = r.Ctx();
  OpeningHoursReply reply = currentHours(zone, *DB, ctx);
  http::WriteJSONValue(w, reply, 200);
}

void PutWeeklyHoursHandler::operator()(http::ResponseWriter& w, http::Request& r) const {
  WeeklyHours week = hoursIn(r, ParseWeeklyHours);
  OpeningHoursReply reply;
  InTransaction(*DB, r.Ctx(), [&](db::Tx& tx) {
    store::ReplaceWeeklyHours(tx, week);
    reply = currentHours(zone, tx);
  });
  http::WriteJSONValue(w, reply, 200);
}

void PutExceptionHandler::operator()(http::ResponseWriter& w, http::Request& r) const {
  date::sys_days day = dateOfPath(r);
  DayHours hours = hoursIn(r, ParseExceptionHours);
  OpeningHoursReply reply;
  InTransaction(*DB, r.Ctx(), [&](db::Tx& tx) {
    store::ReplaceException(tx, day, hours);
    reply = currentHours(zone, tx);
  });
  http::WriteJSONValue(w, reply, 200);
}

void DeleteExceptionHandler::operator()(http::ResponseWriter& w, http::Request& r) const {
  date::sys_days day = dateOfPath(r);
  bool removed = false;
  InTransaction(*DB, r.Ctx(), [&](db::Tx& tx) { removed = store::RemoveException(tx, day); });
  if (!removed) http::Fail(404, "Exception not found");
  w.WriteHeader(204);
}

}  // namespace bookings
