#pragma once
// The statements on opening hours. The week is working_hours, one row per open
// interval of a weekday (0 is Sunday): a weekday without rows is closed. A
// dated exception is the rows of exceptional_working_hours that belong to no
// group, one per open interval of its date, or a single is_closed row without
// times for a date closed all day.
#include <date/date.h>

#include <pqxx/pqxx>

#include "backend/db/tx.h"
#include "backend/handlers/bookings/opening_hours.h"

namespace bookings {

// The week and the exceptions of the dates $1 to $2 ("YYYY-MM-DD", both included).
extern const char* const kSelectOpeningHours;

// The rows of kSelectOpeningHours; throws when one can't be read.
OpeningHours ReadOpeningHours(const pqxx::result& rows);

// Replaces the week, in tx. Writers of the week wait for each other.
void ReplaceWeeklyHours(db::Tx& tx, const WeeklyHours& week);

// Gives the date its exception, replacing any it had, in tx.
void ReplaceException(db::Tx& tx, date::sys_days day, const DayHours& hours);

// Removes the date's exception in tx; false when it had none.
bool RemoveException(db::Tx& tx, date::sys_days day);

}  // namespace bookings
