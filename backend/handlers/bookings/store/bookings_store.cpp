/*
 * Runs the statements behind the booking routes and turns their rows into records. Functions that
 * take a pool run on their own; those that take a db::Tx join the caller's transaction, and their
 * writes stand or fall with it. Database work usually goes through http::OrFailInternal, so a
 * failure ends the request, while an empty result comes back as nullopt, false or 0 for the caller
 * to judge. The two functions named OrSkip log a failed query and carry on instead. Pages start
 * from UserBookings or StudioBookings, may be narrowed by Filter, and are run by FetchBookingPage.
 */
#include "backend/handlers/bookings/store/bookings_store.h"

#include "backend/db/read.h"
#include "backend/handlers/bookings/nullable.h"
#include "backend/handlers/bookings/store/rows.h"
#include "backend/handlers/bookings/store/sql.h"
#include "backend/handlers/notifications/notifications.h"
#include "backend/http/status_error.h"
#include "backend/logger/logger.h"

namespace bookings::store {

// ---- Pages of bookings

BookingPageQuery::BookingPageQuery(std::string page, std::string count, const char* order,
                                   std::vector<std::string> args)
    : page_(std::move(page)), count_(std::move(count)), order_(order), args_(std::move(args)) {}

// Narrows the page and its count alike, so that the total agrees with the rows. fragment is a
// format that takes one int, the number of its placeholder; the value itself travels as an
// argument and never enters the SQL text. The value is pushed first so that the size is its
// number: on a UserBookings query, which already holds the user id, the first filter gets 2.
void BookingPageQuery::Filter(const char* fragment, std::string value) {
  args_.push_back(std::move(value));
  std::string condition = logger::Sprintf(fragment, static_cast<int>(args_.size()));
  page_ += condition;
  count_ += condition;
}

// The two statements of a query and a page, with their arguments.
struct PageStatements {
  // Works on copies, so the query stays usable for another page. The count keeps its own argument
  // list because PostgreSQL rejects a statement given more parameters than it has placeholders,
  // and the two paging values belong to the page alone.
  PageStatements(const BookingPageQuery& query, const Paging& paging)
      : count(query.count_), countArgs(query.args_), page(query.page_), pageArgs(query.args_) {
    // The paging placeholders follow those of the filters. With two arguments so far they are 3
    // and 4, and the values must be pushed in that order: page size, then rows to skip.
    const size_t next = pageArgs.size() + 1;
    page += logger::Sprintf(query.order_, next, next + 1);
    pageArgs.push_back(std::to_string(paging.perPage));
    // Pages count from 1: with 20 per page, page 1 skips 0 rows and page 3 skips 40. A page of 0
    // would give a negative offset, so paging must be checked before it gets here.
    pageArgs.push_back(std::to_string(paging.perPage * (paging.page - 1)));
  }
  std::string count;
  std::vector<std::string> countArgs;
  std::string page;
  std::vector<std::string> pageArgs;
};

// The user id is argument 1, so the statements must use the first placeholder for it and filters
// continue from 2.
BookingPageQuery UserBookings(const std::string& userID) {
  return BookingPageQuery(sql::kUserBookingsPage, sql::kCountUserBookings, sql::kUserBookingsOrder,
                          {userID});
}

// Starts without arguments, so the first filter takes placeholder 1.
BookingPageQuery StudioBookings() {
  return BookingPageQuery(sql::kStudioBookingsPage, sql::kCountStudioBookings,
                          sql::kStudioBookingsOrder, {});
}

BookingPage FetchBookingPage(db::ConnectionPool& pool, const context::Context& ctx,
                             const BookingPageQuery& query, const Paging& paging,
                             Booking (*read)(const pqxx::row&), const PageFailures& failures) {
  const PageStatements statements(query, paging);
  BookingPage page;
  // The count and the page are separate statements outside a common transaction, so a booking
  // written between them may show in one and not in the other.
  page.total = http::OrFailInternal(failures.count, [&] {
    return pool
        .Query(ctx, statements.count, pqxx::prepare::make_dynamic_params(statements.countArgs))
        .at(0)["total"]
        .as<int64_t>();
  });
  pqxx::result rows = http::OrFailInternal(failures.fetch, [&] {
    return pool.Query(ctx, statements.page,
                      pqxx::prepare::make_dynamic_params(statements.pageArgs));
  });
  // Reading the rows has its own wrapper, so the log tells a row that can't be converted from a
  // statement that failed.
  http::OrFailInternal("Failed to scan booking row", [&] {
    for (const auto& row : rows) page.bookings.push_back(read(row));
  });
  return page;
}

// ---- One booking

namespace {

// Runs sql for the booking and reads each row with read. A failed statement
// ends the request with "Failed to fetch <rows> for booking %s: %v", a row that
// can't be read with "Failed to scan <row> row for booking %s: %v".
template <typename Record>
std::vector<Record> readBookingRows(db::ConnectionPool& pool, const context::Context& ctx,
                                    const char* sql, const std::string& bookingID,
                                    Record (*read)(const pqxx::row&), const char* rows,
                                    const char* row) {
  // The query finishes before any row is read, which lets the two kinds of failure carry different
  // messages.
  pqxx::result result = http::OrFailInternal(
      logger::Sprintf("Failed to fetch %s for booking %s", rows, bookingID.c_str()),
      [&] { return pool.Query(ctx, sql, bookingID); });
  return http::OrFailInternal(
      logger::Sprintf("Failed to scan %s row for booking %s", row, bookingID.c_str()), [&] {
        std::vector<Record> out;
        for (const auto& r : result) out.push_back(read(r));
        return out;
      });
}

std::string serviceLinesFailure(const std::string& bookingID) {
  return logger::Sprintf("Failed to read service lines of booking %s", bookingID.c_str());
}

}  // namespace

std::optional<Booking> FindOwnBooking(db::ConnectionPool& pool, const context::Context& ctx,
                                      const std::string& id, const std::string& userID) {
  return http::OrFailInternal(
      logger::Sprintf("Failed to fetch booking %s for user %s", id.c_str(), userID.c_str()),
      [&]() -> std::optional<Booking> {
        // The user goes into the statement along with the id. No matching row is an answer, not a
        // failure, and leaves as nullopt.
        pqxx::result rows = pool.Query(ctx, sql::kSelectBooking, id, userID);
        if (rows.empty()) return std::nullopt;
        return ReadBooking(rows[0]);
      });
}

std::vector<BookingService> DetailServiceLines(db::ConnectionPool& pool,
                                               const context::Context& ctx,
                                               const std::string& bookingID) {
  return readBookingRows(pool, ctx, sql::kDetailServiceLines, bookingID, ReadServiceLine,
                         "services", "service");
}

std::vector<Payment> DetailPayments(db::ConnectionPool& pool, const context::Context& ctx,
                                    const std::string& bookingID) {
  return readBookingRows(pool, ctx, sql::kDetailPayments, bookingID, ReadPayment, "payments",
                         "payment");
}

std::optional<CalendarEvent> FindCalendarEvent(db::ConnectionPool& pool,
                                               const context::Context& ctx, const std::string& id,
                                               const std::string& userID) {
  return http::OrFailInternal(
      "Failed to fetch booking for calendar", [&]() -> std::optional<CalendarEvent> {
        pqxx::result rows = pool.Query(ctx, sql::kCalendarBooking, id, userID);
        if (rows.empty()) return std::nullopt;
        const pqxx::row row = rows[0];
        // These fields are read without Nullable, and libpqxx throws when a null is converted to a
        // plain string or integer. The statement therefore has to supply a value for each column,
        // or the export ends as an internal error.
        return CalendarEvent{db::ReadTime(row["start_time"]).instant,
                             row["status"].as<std::string>(), row["notes"].as<std::string>(),
                             row["duration_minutes"].as<int64_t>()};
      });
}

CalendarLines CalendarLinesOrSkip(db::ConnectionPool& pool, const context::Context& ctx,
                                  const std::string& bookingID) {
  CalendarLines lines;
  // Declared outside the try: when the query fails it is still empty, the loop does nothing, and
  // the result has no names and a total of 0.
  pqxx::result rows;
  // The export goes on without services when they can't be read.
  try {
    rows = pool.Query(ctx, sql::kCalendarServices, bookingID);
  } catch (const std::exception& e) {
    logger::Printf("Failed to fetch services: %s", e.what());
  }
  for (const auto& row : rows) {
    // A price beyond a double's range: the line is passed over.
    try {
      // Both columns are converted before either is used, so a line that fails leaves neither its
      // name nor its price behind. Nulls are not failures: a line without a name still adds its
      // price, and prices of 20, null and 15.5 total 35.5.
      auto name = Nullable<std::string>(row["name"]);
      auto price = Nullable<double>(row["price"]);
      if (name) lines.names.push_back(*name);
      lines.totalPrice += price.value_or(0);
    } catch (const std::exception&) {
    }
  }
  return lines;
}

// ---- Booking writes

Booking InsertBooking(db::Tx& tx, const std::string& userID, timeutil::Nanos start,
                      const std::optional<std::string>& notes) {
  return http::OrFailInternal(
      logger::Sprintf("Failed to create booking for user %s", userID.c_str()), [&] {
        // The booking is built from the row that the insert gives back, so the caller gets the
        // stored values without a second query.
        return ReadBooking(tx.Exec1(sql::kInsertBooking, userID, timeutil::FormatForPostgres(start),
                                    notes, userID));
      });
}

int DepositsRequired(db::Tx& tx, const std::string& userID) {
  return http::OrFailInternal(
      logger::Sprintf("Failed to read deposit counter of user %s", userID.c_str()), [&] {
        pqxx::result rows = tx.Exec(sql::kSelectDepositsRequired, userID);
        // A user without a row and a null counter both mean that no deposit is required.
        if (rows.empty()) return 0;
        return Nullable<int>(rows[0]["deposits_required"]).value_or(0);
      });
}

void InsertServiceLine(db::Tx& tx, const std::string& bookingID, const std::string& serviceID) {
  // A line that can't be written (an unknown service) is not logged.
  try {
    // The failure has to end the request rather than skip the line: after a failed statement
    // PostgreSQL refuses the rest of the transaction.
    tx.Exec(sql::kInsertServiceLine, bookingID, serviceID);
  } catch (const std::exception&) {
    http::Fail(500, http::kInternalServerError);
  }
}

// The strict counterpart of AppendServiceLinesOrSkip: the same statement, but run inside the
// transaction, where one unreadable line ends the request and with it the uncommitted work.
std::vector<BookingService> ServiceLines(db::Tx& tx, const std::string& bookingID) {
  const std::string failure = serviceLinesFailure(bookingID);
  pqxx::result rows =
      http::OrFailInternal(failure, [&] { return tx.Exec(sql::kSelectServiceLines, bookingID); });
  std::vector<BookingService> lines;
  for (const auto& row : rows) {
    // The cause goes to the log before the request ends with the step's own line.
    try {
      lines.push_back(ReadServiceLine(row));
    } catch (const std::exception& e) {
      logger::Printf("%s: %s", failure.c_str(), e.what());
      http::FailInternal(failure);
    }
  }
  return lines;
}

// Call it after the commit, since it queries through the pool and another connection does not see
// uncommitted lines. Lines are added to booking.services one by one, so those read before a
// failure stay; the first unreadable row ends the loop, and of three lines with a bad second one
// only the first is added.
void AppendServiceLinesOrSkip(db::ConnectionPool& pool, const context::Context& ctx,
                              Booking& booking) {
  const std::string failure = serviceLinesFailure(booking.id);
  pqxx::result rows;
  // The booking is committed: the reply goes out with the lines that can be read.
  try {
    rows = pool.Query(ctx, sql::kSelectServiceLines, booking.id);
    for (const auto& row : rows) booking.services.push_back(ReadServiceLine(row));
  } catch (const std::exception& e) {
    logger::Printf("%s: %s", failure.c_str(), e.what());
  }
}

namespace {

std::string moveFailure(const std::string& id, const std::string& userID) {
  return logger::Sprintf("Failed to update booking %s for user %s", id.c_str(), userID.c_str());
}

// Shared by both overloads of MoveOwnBooking, so that no row updated means nullopt in either.
std::optional<Booking> movedBooking(const pqxx::result& rows) {
  if (rows.empty()) return std::nullopt;
  return ReadBooking(rows[0]);
}

}  // namespace

// Moves the booking in a statement of its own, for a caller with nothing else to keep in step with
// it. The overload below takes a transaction, so that a check made after the move can still undo
// it.
std::optional<Booking> MoveOwnBooking(db::ConnectionPool& pool, const context::Context& ctx,
                                      const std::string& id, const std::string& userID,
                                      timeutil::Nanos start) {
  return http::OrFailInternal(moveFailure(id, userID), [&] {
    return movedBooking(
        pool.Query(ctx, sql::kMoveBooking, timeutil::FormatForPostgres(start), id, userID));
  });
}

std::optional<Booking> MoveOwnBooking(db::Tx& tx, const std::string& id, const std::string& userID,
                                      timeutil::Nanos start) {
  return http::OrFailInternal(moveFailure(id, userID), [&] {
    return movedBooking(tx.Exec(sql::kMoveBooking, timeutil::FormatForPostgres(start), id, userID));
  });
}

// userID serves only the log message. The payments are counted by booking id alone, so whose
// booking it is must be settled separately.
int64_t CountPayments(db::ConnectionPool& pool, const context::Context& ctx, const std::string& id,
                      const std::string& userID) {
  return http::OrFailInternal(
      logger::Sprintf("Failed to check booking %s for user %s", id.c_str(), userID.c_str()),
      [&] { return pool.Query(ctx, sql::kCountPayments, id).at(0)["payments"].as<int64_t>(); });
}

// Takes a transaction because a PostgreSQL row lock lasts until its transaction ends; the caller
// has to act on the status within the same one.
std::optional<std::string> LockOwnBookingStatus(db::Tx& tx, const std::string& id,
                                                const std::string& userID) {
  return http::OrFailInternal(logger::Sprintf("Failed to get booking status %s", id.c_str()),
                              [&]() -> std::optional<std::string> {
                                pqxx::result rows = tx.Exec(sql::kLockOwnBookingStatus, id, userID);
                                if (rows.empty()) return std::nullopt;
                                return rows[0]["status"].as<std::string>();
                              });
}

bool DeleteOwnBooking(db::Tx& tx, const std::string& id, const std::string& userID) {
  // Uses OrFail rather than OrFailInternal to give the reply its own message, apart from the
  // longer one with the ids.
  pqxx::result deleted = http::OrFail(
      500, "Failed to delete booking",
      logger::Sprintf("Failed to delete booking %s for user %s", id.c_str(), userID.c_str()),
      [&] { return tx.Exec(sql::kDeleteOwnBooking, id, userID); });
  return deleted.affected_rows() > 0;
}

bool SetOwnBookingStatus(db::Tx& tx, const std::string& id, const std::string& userID,
                         const std::string& status) {
  pqxx::result updated = http::OrFailInternal(
      logger::Sprintf("Failed to cancel booking %s for user %s", id.c_str(), userID.c_str()),
      [&] { return tx.Exec(sql::kSetOwnBookingStatus, status, id, userID); });
  // PostgreSQL counts the rows an update matches, even when the value was already the same, so
  // false means that no row matched and not that nothing changed.
  return updated.affected_rows() > 0;
}

namespace {

std::string lateCancellationFailure(const std::string& id) {
  return logger::Sprintf("Failed to apply late cancellation to booking %s", id.c_str());
}

}  // namespace

timeutil::Nanos LateCancellationStart(db::Tx& tx, const std::string& id) {
  return http::OrFailInternal(lateCancellationFailure(id), [&] {
    return db::ReadTime(tx.Exec1(sql::kSelectStartTime, id)["start_time"]).instant;
  });
}

void ApplyLateCancellationPenalty(db::Tx& tx, const std::string& id, const std::string& userID) {
  // Both statements share the caller's transaction, so the raised counter and the no-show mark are
  // kept or rolled back together.
  http::OrFailInternal(lateCancellationFailure(id), [&] {
    tx.Exec(sql::kRaiseDepositsRequired, userID);
    tx.Exec(sql::kMarkNoShow, id);
  });
}

void RaiseLateCancellation(db::Tx& tx, const std::string& id, const std::string& userID) {
  http::OrFailInternal(lateCancellationFailure(id), [&] {
    // Raised through tx, so the notification disappears if the cancellation is rolled back.
    notifications::Raise(tx, notifications::kLateCancellation, id, userID);
  });
}

// Unlike LockOwnBookingStatus it takes no user, so the right to touch the booking must be
// established before the call.
std::optional<std::string> LockBookingStatus(db::Tx& tx, const std::string& id) {
  return http::OrFailInternal(logger::Sprintf("Failed to lock booking %s", id.c_str()),
                              [&]() -> std::optional<std::string> {
                                pqxx::result rows = tx.Exec(sql::kLockBookingStatus, id);
                                if (rows.empty()) return std::nullopt;
                                return rows[0]["status"].as<std::string>();
                              });
}

Booking SetBookingStatus(db::Tx& tx, const std::string& id, const std::string& status) {
  return http::OrFailInternal(
      logger::Sprintf("Failed to set the status of booking %s", id.c_str()),
      [&] { return ReadBooking(tx.Exec1(sql::kSetBookingStatus, id, status)); });
}

void RaiseNotification(db::Tx& tx, std::string_view reason, const std::string& bookingID,
                       const std::string& userID) {
  http::OrFailInternal(
      logger::Sprintf("Failed to create admin notification for booking %s", bookingID.c_str()),
      [&] { notifications::Raise(tx, reason, bookingID, userID); });
}

void AcknowledgePending(db::Tx& tx, const std::string& bookingID) {
  http::OrFailInternal(
      logger::Sprintf("Failed to acknowledge pending booking notification for %s",
                      bookingID.c_str()),
      [&] { notifications::AcknowledgePendingBookingNotification(tx, bookingID); });
}

// ---- Occupation

long HighestOccupation(db::Tx& tx, const std::string& bookingID, int lockSpace) {
  return http::OrFailInternal(
      logger::Sprintf("Failed to check the capacity for booking %s", bookingID.c_str()), [&] {
        // The lock must come before the count. Otherwise two transactions could each count without
        // seeing the other's booking: with a capacity of 2 and one booking present, both would
        // find 2 and commit, leaving 3. The booking is known here only by its id, so it must
        // already be written in this transaction.
        tx.Exec(sql::kLockDays, bookingID, lockSpace);
        return tx.Exec1(sql::kHighestOccupation, bookingID)["highest"].as<long>();
      });
}

StartAndMinutes ReadStartAndMinutes(db::Tx& tx, const std::string& bookingID) {
  return http::OrFailInternal(
      logger::Sprintf("Failed to check the opening hours for booking %s", bookingID.c_str()), [&] {
        // Read through tx, so it sees a booking that this transaction has inserted or moved but
        // not yet committed.
        pqxx::row row = tx.Exec1(sql::kSelectStartAndMinutes, bookingID);
        return StartAndMinutes{row["starts_at"].as<int64_t>(), row["minutes"].as<int64_t>()};
      });
}

std::vector<OccupiedSpan> OccupiedSpans(db::ConnectionPool& pool, const context::Context& ctx,
                                        const std::string& from, const std::string& to) {
  return http::OrFailInternal("Failed to fetch bookings", [&] {
    std::vector<OccupiedSpan> spans;
    // Spans keep the order of the rows and nothing here sorts them, so an order that a caller
    // relies on has to come from the statement. No rows give an empty list.
    for (const auto& row : pool.Query(ctx, sql::kSelectOccupied, from, to)) {
      spans.push_back(OccupiedSpan{row["starts_at"].as<int64_t>(), row["ends_at"].as<int64_t>()});
    }
    return spans;
  });
}

}  // namespace bookings::store
