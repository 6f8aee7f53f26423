#pragma once
// The bookings program's reads and writes of bookings, their lines and
// payments. Each function runs its statements and returns records; when a
// statement or a row fails, it ends the request by throwing http::StatusError
// with the log line of its step ("<step>: <cause>"), which the server writes once.
#include <cstdint>
#include <optional>
#include <pqxx/pqxx>
#include <string>
#include <string_view>
#include <vector>

#include "backend/db/pool.h"
#include "backend/handlers/bookings/list.h"
#include "backend/handlers/bookings/records.h"
#include "backend/timeutil/time.h"

namespace bookings::store {

// ---- Pages of bookings

// The statements of one page of bookings and their arguments, numbered together.
class BookingPageQuery {
 public:
  // page and count take the same filters; order is appended to page with the
  // numbers of its LIMIT and OFFSET parameters.
  BookingPageQuery(std::string page, std::string count, const char* order,
                   std::vector<std::string> args);
  // Appends fragment, whose "$%d" is the number of value's parameter, to both statements.
  void Filter(const char* fragment, std::string value);

 private:
  friend struct PageStatements;
  std::string page_, count_;
  const char* order_;
  std::vector<std::string> args_;
};

// The caller's bookings, oldest start first (sql::kUser* filters).
BookingPageQuery UserBookings(const std::string& userID);
// Every customer's bookings with their customer (sql::kStudio* filters).
BookingPageQuery StudioBookings();

// The log lines of a page's two statements.
struct PageFailures {
  std::string count;
  std::string fetch;
};

struct BookingPage {
  int64_t total = 0;
  std::vector<Booking> bookings;
};

// The total of query's bookings and its page of paging, each row read with read.
// A row that can't be read ends the request with "Failed to scan booking row".
BookingPage FetchBookingPage(db::ConnectionPool& pool, const context::Context& ctx,
                             const BookingPageQuery& query, const Paging& paging,
                             Booking (*read)(const pqxx::row&), const PageFailures& failures);

// ---- One booking

// The caller's booking of that id, without lines or payments; nullopt when there is none.
std::optional<Booking> FindOwnBooking(db::ConnectionPool& pool, const context::Context& ctx,
                                      const std::string& id, const std::string& userID);

// The booking's lines, those whose service is gone included, by service name.
std::vector<BookingService> DetailServiceLines(db::ConnectionPool& pool,
                                               const context::Context& ctx,
                                               const std::string& bookingID);
// The booking's payments, oldest first.
std::vector<Payment> DetailPayments(db::ConnectionPool& pool, const context::Context& ctx,
                                    const std::string& bookingID);

// What the calendar export shows of a booking.
struct CalendarEvent {
  timeutil::Nanos start;
  std::string status;
  std::string notes;  // "" without notes
  int64_t durationMinutes = 0;
};
std::optional<CalendarEvent> FindCalendarEvent(db::ConnectionPool& pool,
                                               const context::Context& ctx, const std::string& id,
                                               const std::string& userID);

// The names of the booking's services and the sum of their prices.
struct CalendarLines {
  std::vector<std::string> names;
  double totalPrice = 0;
};
// The export goes on without them: lines that can't be read are none (the
// failure is logged), a line without a name stays out of the names, a line
// without a price adds 0 and a line whose price can't be read is passed over.
CalendarLines CalendarLinesOrSkip(db::ConnectionPool& pool, const context::Context& ctx,
                                  const std::string& bookingID);

// ---- Booking writes

Booking InsertBooking(db::Tx& tx, const std::string& userID, timeutil::Nanos start,
                      const std::optional<std::string>& notes);
// The caller's deposit counter; 0 when the caller has no users row or no value.
int DepositsRequired(db::Tx& tx, const std::string& userID);
// A failure ends the request with a bare 500.
void InsertServiceLine(db::Tx& tx, const std::string& bookingID, const std::string& serviceID);
// The booking's service lines, read in tx; any failure ends the request.
std::vector<BookingService> ServiceLines(db::Tx& tx, const std::string& bookingID);
// Appends the committed booking's service lines as far as they can be read;
// the booking stands whatever happens here (a failure is logged).
void AppendServiceLinesOrSkip(db::ConnectionPool& pool, const context::Context& ctx,
                              Booking& booking);

// Moves the caller's booking to start; nullopt when the caller has no booking of that id.
std::optional<Booking> MoveOwnBooking(db::ConnectionPool& pool, const context::Context& ctx,
                                      const std::string& id, const std::string& userID,
                                      timeutil::Nanos start);
std::optional<Booking> MoveOwnBooking(db::Tx& tx, const std::string& id, const std::string& userID,
                                      timeutil::Nanos start);

// The customer's withdrawal.
int64_t CountPayments(db::ConnectionPool& pool, const context::Context& ctx, const std::string& id,
                      const std::string& userID);
// Locks the caller's booking; its status, nullopt when the caller has no booking of that id.
std::optional<std::string> LockOwnBookingStatus(db::Tx& tx, const std::string& id,
                                                const std::string& userID);
// False when no row was removed.
bool DeleteOwnBooking(db::Tx& tx, const std::string& id, const std::string& userID);
// False when no row was changed.
bool SetOwnBookingStatus(db::Tx& tx, const std::string& id, const std::string& userID,
                         const std::string& status);
// The steps of a late cancellation, each logged "Failed to apply late cancellation to booking %s".
timeutil::Nanos LateCancellationStart(db::Tx& tx, const std::string& id);
void ApplyLateCancellationPenalty(db::Tx& tx, const std::string& id, const std::string& userID);
void RaiseLateCancellation(db::Tx& tx, const std::string& id, const std::string& userID);

// The studio's status change: locks the booking; its status, nullopt when there is none.
std::optional<std::string> LockBookingStatus(db::Tx& tx, const std::string& id);
Booking SetBookingStatus(db::Tx& tx, const std::string& id, const std::string& status);

// Raises an administrators' notification in tx.
void RaiseNotification(db::Tx& tx, std::string_view reason, const std::string& bookingID,
                       const std::string& userID);
// Acknowledges the booking's open "pending_booking" notifications in tx.
void AcknowledgePending(db::Tx& tx, const std::string& bookingID);

// ---- Occupation

// The highest number of bookings at one instant of the written booking's span,
// after taking the day locks of lockSpace.
long HighestOccupation(db::Tx& tx, const std::string& bookingID, int lockSpace);

// The booking's start and the minutes its lines add up to (0 without any).
struct StartAndMinutes {
  int64_t startMicros = 0;
  int64_t minutes = 0;
};
StartAndMinutes ReadStartAndMinutes(db::Tx& tx, const std::string& bookingID);

// A span of an occupying booking, in microseconds since 1970.
struct OccupiedSpan {
  int64_t startMicros = 0;
  int64_t endMicros = 0;
};
// The occupying bookings that start from from to before to ("YYYY-MM-DD HH:MM:SS"), by start.
std::vector<OccupiedSpan> OccupiedSpans(db::ConnectionPool& pool, const context::Context& ctx,
                                        const std::string& from, const std::string& to);

}  // namespace bookings::store
