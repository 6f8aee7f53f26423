// The studio's opening hours: GET /api/opening-hours for anyone, and the
// administrators' changes of the week and of single dates.
#include "backend/db/pool.h"
#include "backend/handlers/bookings/bookings.h"
#include "backend/handlers/bookings/opening_hours_store.h"
#include "backend/handlers/bookings/steps.h"

namespace bookings {
namespace {

// Exceptions are listed up to this date: the end of every date the hours can hold.
constexpr const char* kLastDay = "9999-12-31";

// The studio's date now.
date::sys_days today(const date::time_zone* zone) {
  auto local = zone->to_local(std::chrono::floor<std::chrono::seconds>(Now()));
  return date::sys_days{date::floor<date::days>(local).time_since_epoch()};
}

// The hours with the exceptions from the studio's today on, as run reads them.
template <typename Run>
OpeningHoursReply currentHours(const date::time_zone* zone, Run&& run) {
  OpeningHoursReply reply{zone->name(), {}};
  reply.hours = http::OrFailInternal("Failed to fetch opening hours", [&] {
    return ReadOpeningHours(run(kSelectOpeningHours, FormatDay(today(zone)), kLastDay));
  });
  return reply;
}

// A body parsed by parse: 400 with the fault in the hours, or "Invalid request"
// for a body that is not a JSON object.
template <typename T>
T hoursIn(http::Request& r, T (*parse)(std::string_view)) {
  std::string body = r.ReadBody();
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
  OpeningHoursReply reply =
      currentHours(zone, [&](const auto&... args) { return DB->Query(r.Ctx(), args...); });
  http::WriteJSONValue(w, reply, 200);
}

void PutWeeklyHoursHandler::operator()(http::ResponseWriter& w, http::Request& r) const {
  WeeklyHours week = hoursIn(r, ParseWeeklyHours);
  OpeningHoursReply reply;
  InTransaction(*DB, r.Ctx(), [&](db::Tx& tx) {
    http::OrFailInternal("Failed to replace the weekly hours",
                         [&] { ReplaceWeeklyHours(tx, week); });
    reply = currentHours(zone, [&](const auto&... args) { return tx.Exec(args...); });
  });
  http::WriteJSONValue(w, reply, 200);
}

void PutExceptionHandler::operator()(http::ResponseWriter& w, http::Request& r) const {
  date::sys_days day = dateOfPath(r);
  DayHours hours = hoursIn(r, ParseExceptionHours);
  OpeningHoursReply reply;
  InTransaction(*DB, r.Ctx(), [&](db::Tx& tx) {
    http::OrFailInternal("Failed to replace an exception",
                         [&] { ReplaceException(tx, day, hours); });
    reply = currentHours(zone, [&](const auto&... args) { return tx.Exec(args...); });
  });
  http::WriteJSONValue(w, reply, 200);
}

void DeleteExceptionHandler::operator()(http::ResponseWriter& w, http::Request& r) const {
  date::sys_days day = dateOfPath(r);
  bool removed = false;
  InTransaction(*DB, r.Ctx(), [&](db::Tx& tx) {
    removed = http::OrFailInternal("Failed to remove an exception",
                                   [&] { return RemoveException(tx, day); });
  });
  if (!removed) http::Fail(404, "Exception not found");
  w.WriteHeader(204);
}

}  // namespace bookings
