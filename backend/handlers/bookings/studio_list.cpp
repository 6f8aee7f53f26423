// GET /api/admin/bookings: every customer's bookings for the studio's desk, in
// the page shape and with the amounts of the customer's list, each with its customer.
#include <date/date.h>

#include "backend/db/pool.h"
#include "backend/handlers/bookings/bookings.h"
#include "backend/handlers/bookings/list.h"
#include "backend/handlers/bookings/nullable.h"
#include "backend/handlers/bookings/studio_requests.h"
#include "backend/logger/logger.h"

namespace bookings {
namespace {

constexpr const char* kCustomerColumns =
    "bookings.user_id, u.n_first_name, u.n_last_name, u.email, u.phone";
constexpr const char* kStudioBookingsFrom =
    " FROM bookings LEFT JOIN users u ON u.id = bookings.user_id WHERE true";
constexpr const char* kCountStudioBookings = "SELECT COUNT(*) FROM bookings WHERE true";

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

// The statement texts and arguments of one request, numbered together.
struct StudioListQuery {
  std::string page = std::string("SELECT ") + kListedBookingColumns + ", " + kCustomerColumns +
                     kStudioBookingsFrom;
  std::string count = kCountStudioBookings;
  std::vector<std::string> args;

  void filter(const char* fragment, std::string value) {
    args.push_back(std::move(value));
    std::string condition = logger::Sprintf(fragment, static_cast<int>(args.size()));
    page += condition;
    count += condition;
  }
};

Booking readStudioBooking(const pqxx::row& row) {
  Booking booking = ReadListedBooking(row);
  constexpr int first = 10;  // after the listed booking's columns
  booking.customer =
      Customer{row[first].as<std::string>(), Nullable<std::string>(row[first + 1]),
               Nullable<std::string>(row[first + 2]), Nullable<std::string>(row[first + 3]),
               Nullable<std::string>(row[first + 4])};
  return booking;
}

}  // namespace

void ListStudioBookingsHandler::operator()(http::ResponseWriter& w, http::Request& r) const {
  StudioListQuery query;
  if (std::string status = r.Query("status"); !status.empty()) {
    if (!IsBookingStatus(status)) http::Fail(400, "Invalid status");
    query.filter(" AND bookings.status = $%d::booking_status", status);
  }
  if (std::string userID = r.Query("user_id"); !userID.empty()) {
    if (!IsStorableText(userID)) http::Fail(400, "Invalid user_id");
    query.filter(" AND bookings.user_id = $%d", userID);
  }
  auto from = dayParameter(r, "from");
  auto to = dayParameter(r, "to");
  if (from) {
    query.filter(" AND bookings.start_time >= $%d::timestamptz",
                 timeutil::FormatSecondsForPostgres(studioMidnight(calendar, *from)));
  }
  // Up to the next day's midnight; the last day of year 9999 has no next day to write.
  if (to && *to != date::year{9999} / date::December / date::last) {
    date::year_month_day next{date::sys_days{*to} + date::days{1}};
    query.filter(" AND bookings.start_time < $%d::timestamptz",
                 timeutil::FormatSecondsForPostgres(studioMidnight(calendar, next)));
  }
  const Paging paging = ParsePaging(r);
  const size_t next = query.args.size() + 1;
  query.page += logger::Sprintf(" ORDER BY bookings.start_time, bookings.id LIMIT $%zu OFFSET $%zu",
                                next, next + 1);
  std::vector<std::string> pageArgs = query.args;
  pageArgs.push_back(std::to_string(paging.perPage));
  pageArgs.push_back(std::to_string(paging.perPage * (paging.page - 1)));

  BookingListResponse reply;
  reply.total = http::OrFailInternal("Failed to count the studio's bookings", [&] {
    return DB->Query(r.Ctx(), query.count, pqxx::prepare::make_dynamic_params(query.args))[0][0]
        .as<int64_t>();
  });
  pqxx::result rows = http::OrFailInternal("Failed to fetch the studio's bookings", [&] {
    return DB->Query(r.Ctx(), query.page, pqxx::prepare::make_dynamic_params(pageArgs));
  });
  http::OrFailInternal("Failed to scan booking row", [&] {
    for (const auto& row : rows) reply.bookings.push_back(readStudioBooking(row));
  });
  reply.page = paging.page;
  reply.perPage = paging.perPage;
  reply.totalPages = TotalPages(reply.total, paging.perPage);
  http::WriteJSONValue(w, reply, 200);
}

}  // namespace bookings
