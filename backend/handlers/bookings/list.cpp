// GET /api/bookings: one page of the caller's bookings, oldest start first,
// with amounts worked out by the database.
#include "backend/handlers/bookings/list.h"

#include <date/date.h>

#include <charconv>
#include <chrono>
#include <limits>
#include <string_view>
#include <vector>

#include "backend/db/pool.h"
#include "backend/db/read.h"
#include "backend/handlers/bookings/bookings.h"
#include "backend/handlers/bookings/nullable.h"
#include "backend/handlers/bookings/records.h"
#include "backend/logger/logger.h"
#include "backend/mw/auth.h"

namespace bookings {

namespace {

constexpr const char* kListBookingsSQL = "FROM bookings WHERE user_id = $1";
constexpr const char* kCountBookingsSQL = "SELECT COUNT(*) FROM bookings WHERE user_id = $1";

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

// The statement texts and arguments of one request, numbered together.
struct ListQuery {
  std::string page = std::string("SELECT ") + kListedBookingColumns + " " + kListBookingsSQL;
  std::string count = kCountBookingsSQL;
  std::vector<std::string> args;

  void filter(const char* fragment, std::string value) {
    args.push_back(std::move(value));
    std::string condition = logger::Sprintf(fragment, static_cast<int>(args.size()));
    page += condition;
    count += condition;
  }
};

}  // namespace

// Lines whose service row is gone count for nothing here, unlike in the detail.
const char* const kListedBookingColumns =
    "bookings.id, bookings.start_time, bookings.status, bookings.notes, bookings.created_at, "
    "bookings.updated_at, bookings.created_by, "
    "COALESCE((SELECT SUM(CASE WHEN bs.override_price IS NOT NULL THEN bs.override_price "
    "ELSE s.price END) FROM booking_services bs JOIN services s ON bs.service_id = s.id "
    "WHERE bs.booking_id = bookings.id), 0) as total_amount, "
    "(SELECT COALESCE(SUM(amount), 0) FROM payments "
    "WHERE booking_id = bookings.id AND status = 'completed') as amount_paid, "
    "COALESCE((SELECT SUM(CASE WHEN bs.override_duration_minutes IS NOT NULL "
    "THEN bs.override_duration_minutes ELSE s.duration_minutes END) "
    "FROM booking_services bs JOIN services s ON bs.service_id = s.id "
    "WHERE bs.booking_id = bookings.id), 0) as duration_minutes";

Booking ReadListedBooking(const pqxx::row& row) {
  Booking b;
  b.id = row[0].as<std::string>();
  b.startTime = db::ReadTime(row[1]);
  b.status = row[2].as<std::string>();
  b.notes = Nullable<std::string>(row[3]);
  b.createdAt = db::ReadTime(row[4]);
  b.updatedAt = db::ReadTime(row[5]);
  b.createdBy = Nullable<std::string>(row[6]);
  SetAmounts(b, row[7].as<double>(), row[8].as<double>(), row[9].as<int64_t>());
  return b;
}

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

  ListQuery query;
  query.args.push_back(userId);
  if (req.status) query.filter(" AND status = $%d", *req.status);
  if (req.startDate) {
    auto day = ParseDate(*req.startDate);
    if (!day) http::Fail(400, "Invalid start_date format, use YYYY-MM-DD");
    query.filter(" AND start_time >= $%d",
                 timeutil::FormatSecondsForPostgres(londonMidnight(londonLocation, *day)));
  }
  if (req.endDate) {
    auto day = ParseDate(*req.endDate);
    if (!day) http::Fail(400, "Invalid end_date format, use YYYY-MM-DD");
    query.filter(" AND start_time <= $%d", timeutil::FormatSecondsForPostgres(utcEndOfDay(*day)));
  }
  const size_t next = query.args.size() + 1;
  query.page += logger::Sprintf(" ORDER BY start_time ASC LIMIT $%zu OFFSET $%zu", next, next + 1);
  std::vector<std::string> pageArgs = query.args;
  pageArgs.push_back(std::to_string(req.perPage));
  pageArgs.push_back(std::to_string(req.perPage * (req.page - 1)));

  BookingListResponse reply;
  reply.total = http::OrFailInternal(
      logger::Sprintf("Failed to get booking count for user %s", userId.c_str()), [&] {
        return DB->Query(r.Ctx(), query.count, pqxx::prepare::make_dynamic_params(query.args))[0][0]
            .as<int64_t>();
      });

  pqxx::result rows = http::OrFailInternal(
      logger::Sprintf("Failed to fetch bookings for user %s", userId.c_str()),
      [&] { return DB->Query(r.Ctx(), query.page, pqxx::prepare::make_dynamic_params(pageArgs)); });
  http::OrFailInternal("Failed to scan booking row", [&] {
    for (const auto& row : rows) reply.bookings.push_back(ReadListedBooking(row));
  });

  reply.page = req.page;
  reply.perPage = req.perPage;
  reply.totalPages = TotalPages(reply.total, req.perPage);
  http::WriteJSONValue(w, reply, 200);
}

}  // namespace bookings
