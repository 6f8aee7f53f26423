#pragma once
// The reads and writes of opening hours. The week is working_hours, one row per
// open interval of a weekday (0 is Sunday): a weekday without rows is closed. A
// dated exception is the rows of exceptional_working_hours that belong to no
// group, one per open interval of its date, or a single is_closed row without
// times for a date closed all day. A failed statement ends the request with the
// log line of its step.
#include <date/date.h>

#include <string>

#include "backend/db/pool.h"
#include "backend/db/tx.h"
#include "backend/handlers/bookings/opening_hours.h"

namespace bookings::store {

// The week and the exceptions of the dates from to to, both included; a failure
// is logged "<failure>: <cause>".
OpeningHours OpeningHoursBetween(db::ConnectionPool& pool, const context::Context& ctx,
                                 date::sys_days from, date::sys_days to,
                                 const std::string& failure);
OpeningHours OpeningHoursBetween(db::Tx& tx, date::sys_days from, date::sys_days to,
                                 const std::string& failure);

// Replaces the week, in tx. Writers of the week wait for each other.
void ReplaceWeeklyHours(db::Tx& tx, const WeeklyHours& week);

// Gives the date its exception, replacing any it had, in tx.
void ReplaceException(db::Tx& tx, date::sys_days day, const DayHours& hours);

// Removes the date's exception in tx; false when it had none.
bool RemoveException(db::Tx& tx, date::sys_days day);

}  // namespace bookings::store
