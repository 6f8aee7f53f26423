// GET /api/bookings: one page of the caller's bookings, oldest start first,
// with amounts worked out by the database.
#include "backend/handlers/bookings/list.h"

#include <date/date.h>

#include <charconv>
#include <chrono>
#include <limits>
#include <string_view>

#include "backend/db/pool.h"
#include "backend/handlers/bookings/bookings.h"
#include "backend/handlers/bookings/records.h"
#include "backend/handlers/bookings/store/bookings_store.h"
#include "backend/handlers/bookings/store/rows.h"
#include "backend/handlers/bookings/store/sql.h"
#include "backend/logger/logger.h"
#include "backend/mw/auth.h"

namespace bookings {

namespace {

// A base-10 integer with an optional sign and nothing else, within 64 bits.
std::optional<int64_t> parseInt64(std::string_view text) {
  if (!text.empty() && text.front() == '+') text.remove_prefix(1);
  int64_t value = 0;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (text.empty() || ec != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return value;
}

std::optional<std::string> nonEmpty(std::string value) {
  if (value.empty()) return std::nullopt;
  return value;
}

// Midnight at the start of the date in London (23:00 UTC the day before in summer).
// Both bounds stay in whole seconds: any four-digit year is a date, and
// nanoseconds would overflow outside about 1678 to 2261.
date::sys_seconds londonMidnight(const date::time_zone* londonLocation, date::year_month_day day) {
  auto local = date::local_days{day};
  return londonLocation->to_sys(local, date::choose::earliest);
}

// The last second of the date in UTC, inclusive.
date::sys_seconds utcEndOfDay(date::year_month_day day) {
  return date::sys_days{day} + std::chrono::seconds(86399);
}

}  // namespace

// "YYYY-MM-DD" with two-digit month and day and a date that exists.
std::optional<date::year_month_day> ParseDate(std::string_view text) {
  auto digits = [&](size_t from, size_t count, int& out) {
    out = 0;
    for (size_t i = from; i < from + count; ++i) {
      if (text[i] < '0' || text[i] > '9') return false;
      out = out * 10 + (text[i] - '0');
    }
    return true;
  };
  int year, month, day;
  if (text.size() != 10 || text[4] != '-' || text[7] != '-' || !digits(0, 4, year) ||
      !digits(5, 2, month) || !digits(8, 2, day))
    return std::nullopt;
  date::year_month_day ymd{date::year{year}, date::month(month), date::day(day)};
  if (!ymd.ok()) return std::nullopt;
  return ymd;
}

Paging ParsePaging(const http::Request& r) {
  Paging paging;
  if (auto page = parseInt64(r.Query("page")); page && *page >= 1) paging.page = *page;
  if (auto perPage = parseInt64(r.Query("per_page"));
      perPage && *perPage >= 1 && *perPage <= kMaxPerPage)
    paging.perPage = *perPage;
  // PostgreSQL takes a 64-bit offset; past that, serve the last page that has one.
  const int64_t maxPagesSkipped = std::numeric_limits<int64_t>::max() / paging.perPage;
  if (paging.page - 1 > maxPagesSkipped) paging.page = maxPagesSkipped + 1;
  return paging;
}

GetAllBookingsRequest parseGetAllBookingsRequest(const http::Request& r) {
  GetAllBookingsRequest req;
  req.status = nonEmpty(r.Query("status"));
  req.startDate = nonEmpty(r.Query("start_date"));
  req.endDate = nonEmpty(r.Query("end_date"));
  Paging paging = ParsePaging(r);
  req.page = paging.page;
  req.perPage = paging.perPage;
  return req;
}

void GetAllUserBookingsHandler::operator()(http::ResponseWriter& w, http::Request& r) const {
  const std::string userId = mw::UserID(r);
  const GetAllBookingsRequest req = parseGetAllBookingsRequest(r);

  store::BookingPageQuery query = store::UserBookings(userId);
  if (req.status) query.Filter(sql::kUserStatusIs, *req.status);
  if (req.startDate) {
    auto day = ParseDate(*req.startDate);
    if (!day) http::Fail(400, "Invalid start_date format, use YYYY-MM-DD");
    query.Filter(sql::kUserStartsFrom,
                 timeutil::FormatSecondsForPostgres(londonMidnight(londonLocation, *day)));
  }
  if (req.endDate) {
    auto day = ParseDate(*req.endDate);
    if (!day) http::Fail(400, "Invalid end_date format, use YYYY-MM-DD");
    query.Filter(sql::kUserStartsUntil, timeutil::FormatSecondsForPostgres(utcEndOfDay(*day)));
  }
  const Paging paging{req.page, req.perPage};
  store::BookingPage page = store::FetchBookingPage(
      *DB, r.Ctx(), query, paging, ReadBooking,
      {logger::Sprintf("Failed to get booking count for user %s", userId.c_str()),
       logger::Sprintf("Failed to fetch bookings for user %s", userId.c_str())});

  BookingListResponse reply;
  reply.total = page.total;
  reply.bookings = std::move(page.bookings);
  reply.page = req.page;
  reply.perPage = req.perPage;
  reply.totalPages = TotalPages(reply.total, req.perPage);
  http::WriteJSONValue(w, reply, 200);
}

}  // namespace bookings
