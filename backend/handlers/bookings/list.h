#pragma once
// The booking list's request, as read from the query string.
#include <date/tz.h>

#include <cstdint>
#include <optional>
#include <string>

#include <string_view>

#include "backend/handlers/bookings/records.h"
#include "backend/http/request.h"

namespace bookings {

inline constexpr int64_t kDefaultPage = 1;
inline constexpr int64_t kDefaultPerPage = 10;
inline constexpr int64_t kMaxPerPage = 100;

struct GetAllBookingsRequest {
  std::optional<std::string> status;
  std::optional<std::string> startDate;  // "YYYY-MM-DD", a date in Europe/London
  std::optional<std::string> endDate;    // "YYYY-MM-DD", a date in UTC
  int64_t page = kDefaultPage;
  int64_t perPage = kDefaultPerPage;
};

// A list's page and page size, from "page" and "per_page".
struct Paging {
  int64_t page = kDefaultPage;
  int64_t perPage = kDefaultPerPage;
};

// A page or page size that can't be used gives its default; a page whose
// offset would leave the 64-bit range is lowered to the last page whose offset fits.
Paging ParsePaging(const http::Request& r);

// "YYYY-MM-DD" with two-digit month and day and a date that exists.
std::optional<date::year_month_day> ParseDate(std::string_view text);

// Empty parameters are absent; a page or page size that can't be used gives
// its default; a page whose offset would leave the 64-bit range is lowered to
// the last page whose offset fits.
GetAllBookingsRequest parseGetAllBookingsRequest(const http::Request& r);

}  // namespace bookings
