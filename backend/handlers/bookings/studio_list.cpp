// GET /api/admin/bookings: every customer's bookings for the studio's desk, in
// the page shape and with the amounts of the customer's list, each with its customer.
#include <date/date.h>

#include "backend/db/pool.h"
#include "backend/handlers/bookings/bookings.h"
#include "backend/handlers/bookings/list.h"
#include "backend/handlers/bookings/store/bookings_store.h"
#include "backend/handlers/bookings/store/rows.h"
#include "backend/handlers/bookings/store/sql.h"
#include "backend/handlers/bookings/studio_requests.h"
#include "backend/logger/logger.h"

namespace bookings {
namespace {

// The years in which a day's midnight is placed in the studio's zone; the clock
// of the zone rules can't reach beyond them, and no booking lies there.
constexpr int kFirstZonedYear = 1700;
constexpr int kLastZonedYear = 2200;

// The first instant of the day in the zone that inZone shows times in: the
// offset found at midnight UTC, checked again at the instant it gives, so that
// a change of offset during the night is met.
date::sys_seconds studioMidnight(const CalendarEnvironment& calendar, date::year_month_day day) {
  date::sys_seconds utcMidnight{date::sys_days{day}};
  const int year = static_cast<int>(day.year());
  if (year < kFirstZonedYear || year > kLastZonedYear || !calendar.inZone) return utcMidnight;
  auto offsetAt = [&](date::sys_seconds at) { return calendar.inZone(timeutil::Nanos(at)).offset; };
  date::sys_seconds guess = utcMidnight - offsetAt(utcMidnight);
  return utcMidnight - offsetAt(guess);
}

// The day of the named query parameter, when given.
std::optional<date::year_month_day> dayParameter(const http::Request& r, const char* name) {
  std::string text = r.Query(name);
  if (text.empty()) return std::nullopt;
  auto day = ParseDate(text);
  if (!day) http::Fail(400, logger::Sprintf("Invalid %s date, use YYYY-MM-DD", name));
  return day;
}

}  // namespace

void ListStudioBookingsHandler::operator()(http::ResponseWriter& w, http::Request& r) const {
  store::BookingPageQuery query = store::StudioBookings();
  if (std::string status = r.Query("status"); !status.empty()) {
    if (!IsBookingStatus(status)) http::Fail(400, "Invalid status");
    query.Filter(sql::kStudioStatusIs, status);
  }
  if (std::string userID = r.Query("user_id"); !userID.empty()) {
    if (!IsStorableText(userID)) http::Fail(400, "Invalid user_id");
    query.Filter(sql::kStudioUserIs, userID);
  }
  auto from = dayParameter(r, "from");
  auto to = dayParameter(r, "to");
  if (from) {
    query.Filter(sql::kStudioStartsFrom,
                 timeutil::FormatSecondsForPostgres(studioMidnight(calendar, *from)));
  }
  // Up to the next day's midnight; the last day of year 9999 has no next day to write.
  if (to && *to != date::year{9999} / date::December / date::last) {
    date::year_month_day next{date::sys_days{*to} + date::days{1}};
    query.Filter(sql::kStudioStartsBefore,
                 timeutil::FormatSecondsForPostgres(studioMidnight(calendar, next)));
  }
  const Paging paging = ParsePaging(r);
  store::BookingPage page = store::FetchBookingPage(
      *DB, r.Ctx(), query, paging, ReadStudioBooking,
      {"Failed to count the studio's bookings", "Failed to fetch the studio's bookings"});
  BookingListResponse reply;
  reply.total = page.total;
  reply.bookings = std::move(page.bookings);
  reply.page = paging.page;
  reply.perPage = paging.perPage;
  reply.totalPages = TotalPages(reply.total, paging.perPage);
  http::WriteJSONValue(w, reply, 200);
}

}  // namespace bookings
