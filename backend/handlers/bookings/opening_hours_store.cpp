/*
 * Reads and replaces the stored opening hours. ReadOpeningHours turns the rows of
 * kSelectOpeningHours into the week and its exceptions, relying on that statement's column order
 * and sorting. A write locks its table and deletes the old rows before a replacement inserts the
 * new ones, all in the caller's transaction, so other sessions see the change whole once it
 * commits. Intervals are sent as parallel array literals, one element per interval.
 */
#include "backend/handlers/bookings/opening_hours_store.h"

#include <string>

#include "backend/handlers/bookings/nullable.h"

namespace bookings {
namespace {

// Changes of the hours are rare and whole: each takes its table for itself, so
// that two changes never mix their rows.
constexpr const char* kLockWeek = "LOCK TABLE working_hours IN SHARE ROW EXCLUSIVE MODE";
// This mode conflicts with itself and with row writes, while plain SELECTs carry on.
constexpr const char* kLockExceptions =
    "LOCK TABLE exceptional_working_hours IN SHARE ROW EXCLUSIVE MODE";
constexpr const char* kDeleteWeek = "DELETE FROM working_hours";
// unnest pairs the arrays by position and pads a shorter one with nulls, so all three need the
// same length.
constexpr const char* kInsertWeek =
    "INSERT INTO working_hours (day_of_week, opens_at, closes_at) "
    "SELECT * FROM unnest($1::smallint[], $2::time[], $3::time[])";
// The group_id test keeps rows that belong to a group out of the delete.
constexpr const char* kDeleteException =
    "DELETE FROM exceptional_working_hours WHERE group_id IS NULL AND day = $1::date";
constexpr const char* kInsertException =
    "INSERT INTO exceptional_working_hours (day, opens_at, closes_at) "
    "SELECT $1::date, * FROM unnest($2::time[], $3::time[])";
constexpr const char* kInsertClosedDay =
    "INSERT INTO exceptional_working_hours (day, is_closed) VALUES ($1::date, true)";

// Builds the array literals of the intervals' times.
struct TimeArrays {
  std::string opens = "{", closes = "{";
  void add(const Interval& interval) {
    // Each literal starts as "{", so a length above 1 means an element is already there.
    // 09:00-12:00 and 13:00-17:00 end up as {09:00,13:00} and {12:00,17:00}.
    if (opens.size() > 1) opens += ',', closes += ',';
    opens += FormatClock(interval.opens);
    closes += FormatClock(interval.closes);
  }
  void finish() { opens += '}', closes += '}'; }
};

// The weekday of working_hours.day_of_week (0 is Sunday) as an index of kDayNames.
size_t dayIndexOfColumn(int dayOfWeek) { return static_cast<size_t>((dayOfWeek + 6) % 7); }
// The inverse of dayIndexOfColumn: Monday, index 0, becomes 1, and Sunday, index 6, becomes 7 % 7
// = 0.
int columnOfDayIndex(size_t index) { return static_cast<int>((index + 1) % 7); }

}  // namespace

// Times as minutes after midnight (24:00 is 1440); weekly rows have no day,
// dated ones no weekday, a closed date no times.
const char* const kSelectOpeningHours =
    "SELECT NULL AS day, day_of_week, (extract(epoch FROM opens_at) / 60)::int AS opens, "
    "(extract(epoch FROM closes_at) / 60)::int AS closes FROM working_hours "
    "UNION ALL SELECT to_char(day, 'YYYY-MM-DD'), NULL, (extract(epoch FROM opens_at) / 60)::int, "
    "(extract(epoch FROM closes_at) / 60)::int FROM exceptional_working_hours "
    "WHERE group_id IS NULL AND day BETWEEN $1::date AND $2::date "
    "ORDER BY 1 NULLS FIRST, 2, 3";

OpeningHours ReadOpeningHours(const pqxx::result& rows) {
  OpeningHours hours;
  for (const auto& row : rows) {
    std::optional<Interval> interval;
    if (!row[2].is_null()) interval = Interval{row[2].as<int>(), row[3].as<int>()};
    if (row[0].is_null()) {
      // Rows come sorted by opening time within a weekday, so appending keeps the list in order.
      if (interval) hours.weekly[dayIndexOfColumn(row[1].as<int>())].push_back(*interval);
      continue;
    }
    auto day = ParseDay(row[0].as<std::string>());
    if (!day) throw std::runtime_error("unreadable exception date " + row[0].as<std::string>());
    DayHours& intervals = hours.exceptions[*day];  // made, empty, for a closed date
    if (interval) intervals.push_back(*interval);
  }
  return hours;
}

void ReplaceWeeklyHours(db::Tx& tx, const WeeklyHours& week) {
  // Gets one element per interval, in step with times. A week with no intervals gives "{}" in all
  // three, and the insert then adds no row.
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
  // Locked before the delete: otherwise two writers could both clear the old rows and both insert
  // theirs.
  tx.Exec(kLockWeek);
  tx.Exec(kDeleteWeek);
  tx.Exec(kInsertWeek, days, times.opens, times.closes);
}

void ReplaceException(db::Tx& tx, date::sys_days day, const DayHours& hours) {
  std::string date = FormatDay(day);
  tx.Exec(kLockExceptions);
  tx.Exec(kDeleteException, date);
  // A closed date needs a row of its own; with none, the date would fall back to its weekly hours.
  if (hours.empty()) {
    tx.Exec(kInsertClosedDay, date);
    return;
  }
  TimeArrays times;
  for (const Interval& interval : hours) times.add(interval);
  times.finish();
  tx.Exec(kInsertException, date, times.opens, times.closes);
}

bool RemoveException(db::Tx& tx, date::sys_days day) {
  tx.Exec(kLockExceptions);
  // The count is one per interval, or one for a closed date, so above 0 means there was an
  // exception.
  return tx.Exec(kDeleteException, FormatDay(day)).affected_rows() > 0;
}

}  // namespace bookings
