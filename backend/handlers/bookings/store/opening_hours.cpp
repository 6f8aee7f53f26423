/*
 * Turns rows of opening hours into an OpeningHours value and writes weeks and dated exceptions
 * back as parallel arrays. Both reads share one statement and one row reader, so they give the
 * same result inside and outside a transaction. Each write takes a lock, deletes the old rows and
 * then inserts, all on the caller's tx.
 */
#include "backend/handlers/bookings/store/opening_hours.h"

#include <stdexcept>
#include <string>

#include "backend/handlers/bookings/nullable.h"
#include "backend/handlers/bookings/store/sql.h"
#include "backend/http/status_error.h"

namespace bookings::store {
namespace {

// Builds the array literals of the intervals' times.
struct TimeArrays {
  // The nth elements of both arrays belong to the same interval, so they must grow together. A
  // length above 1 means an element already follows the brace; without intervals the result is
  // "{}".
  std::string opens = "{", closes = "{";
  void add(const Interval& interval) {
    if (opens.size() > 1) opens += ',', closes += ',';
    opens += FormatClock(interval.opens);
    closes += FormatClock(interval.closes);
  }
  void finish() { opens += '}', closes += '}'; }
};

// The weekday of working_hours.day_of_week (0 is Sunday) as an index of kDayNames.
size_t dayIndexOfColumn(int dayOfWeek) { return static_cast<size_t>((dayOfWeek + 6) % 7); }
// The inverse of dayIndexOfColumn: index 0 is column 1 (Monday), and index 6 is (6 + 1) % 7 = 0
// (Sunday).
int columnOfDayIndex(size_t index) { return static_cast<int>((index + 1) % 7); }

// The rows of sql::kSelectOpeningHours; throws when one can't be read.
OpeningHours readOpeningHours(const pqxx::result& rows) {
  OpeningHours hours;
  for (const auto& row : rows) {
    std::optional<Interval> interval;
    // closes is read only when opens is present, so a closed row's missing times don't throw.
    if (auto opens = Nullable<int>(row["opens"])) {
      interval = Interval{*opens, row["closes"].as<int>()};
    }
    auto dayText = Nullable<std::string>(row["day"]);
    // A row without a date belongs to the week; one without times adds nothing there.
    if (!dayText) {
      if (interval)
        hours.weekly[dayIndexOfColumn(row["day_of_week"].as<int>())].push_back(*interval);
      continue;
    }
    auto day = ParseDay(*dayText);
    if (!day) throw std::runtime_error("unreadable exception date " + *dayText);
    DayHours& intervals = hours.exceptions[*day];  // made, empty, for a closed date
    if (interval) intervals.push_back(*interval);
  }
  return hours;
}

}  // namespace

OpeningHours OpeningHoursBetween(db::ConnectionPool& pool, const context::Context& ctx,
                                 date::sys_days from, date::sys_days to,
                                 const std::string& failure) {
  return http::OrFailInternal(failure, [&] {
    return readOpeningHours(
        pool.Query(ctx, sql::kSelectOpeningHours, FormatDay(from), FormatDay(to)));
  });
}

OpeningHours OpeningHoursBetween(db::Tx& tx, date::sys_days from, date::sys_days to,
                                 const std::string& failure) {
  return http::OrFailInternal(failure, [&] {
    return readOpeningHours(tx.Exec(sql::kSelectOpeningHours, FormatDay(from), FormatDay(to)));
  });
}

void ReplaceWeeklyHours(db::Tx& tx, const WeeklyHours& week) {
  // One element per interval, not per weekday: two intervals at index 0 give days "{1,1}", and a
  // closed weekday gives none.
  std::string days = "{";
  TimeArrays times;
  for (size_t i = 0; i < week.size(); ++i) {
    for (const Interval& interval : week[i]) {
      if (days.size() > 1) days += ',';
      days += std::to_string(columnOfDayIndex(i));
      times.add(interval);
    }
  }
  days += '}';
  times.finish();
  http::OrFailInternal("Failed to replace the weekly hours", [&] {
    // The lock comes first: otherwise two writers could both delete the old week and then both
    // insert theirs.
    tx.Exec(sql::kLockWeek);
    tx.Exec(sql::kDeleteWeek);
    tx.Exec(sql::kInsertWeek, days, times.opens, times.closes);
  });
}

void ReplaceException(db::Tx& tx, date::sys_days day, const DayHours& hours) {
  std::string date = FormatDay(day);
  TimeArrays times;
  for (const Interval& interval : hours) times.add(interval);
  times.finish();
  http::OrFailInternal("Failed to replace an exception", [&] {
    tx.Exec(sql::kLockExceptions);
    tx.Exec(sql::kDeleteException, date);
    // A closed date needs a row of its own, since a date without rows has no exception at all.
    if (hours.empty()) {
      tx.Exec(sql::kInsertClosedDay, date);
      return;
    }
    tx.Exec(sql::kInsertException, date, times.opens, times.closes);
  });
}

bool RemoveException(db::Tx& tx, date::sys_days day) {
  return http::OrFailInternal("Failed to remove an exception", [&] {
    tx.Exec(sql::kLockExceptions);
    return tx.Exec(sql::kDeleteException, FormatDay(day)).affected_rows() > 0;
  });
}

}  // namespace bookings::store
