// The statements whose text changed when they moved to the store (named result
// columns, the line rules written once) return the same rows as the texts they
// replaced, which are kept here as the reference.
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "backend/handlers/bookings/store/sql.h"
#include "backend/logger/logger.h"
#include "tests/bookings_reads/fixtures.h"

namespace {

namespace sql = bookings::sql;
using bookingsreads::Text;

// ---- The texts as they were

const std::string kOldListedBookingColumns =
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
// These strings are built from one another at start-up, and constants of one source file are
// initialised in the order they are written, so each piece has to stand above the texts that use
// it.
const std::string kOldUserPage = "SELECT " + kOldListedBookingColumns +
                                 " FROM bookings WHERE user_id = $1 AND status = $2"
                                 " ORDER BY start_time ASC LIMIT $3 OFFSET $4";
const std::string kOldUserCount =
    "SELECT COUNT(*) FROM bookings WHERE user_id = $1 AND status = $2";
const std::string kOldStudioPage =
    "SELECT " + kOldListedBookingColumns +
    ", bookings.user_id, u.n_first_name, u.n_last_name, u.email, u.phone"
    " FROM bookings LEFT JOIN users u ON u.id = bookings.user_id WHERE true"
    " AND bookings.start_time >= $1::timestamptz"
    " ORDER BY bookings.start_time, bookings.id LIMIT $2 OFFSET $3";
// Leaves out the join to users that the page has: a LEFT JOIN on the user's id only adds columns,
// so the filter alone decides the count.
const std::string kOldStudioCount =
    "SELECT COUNT(*) FROM bookings WHERE true AND bookings.start_time >= $1::timestamptz";
// SUM over no lines is NULL, so a booking without lines falls back to 60 minutes here, while the
// listed columns above report 0 for the same booking.
const std::string kOldCalendarBooking =
    "SELECT id, user_id, start_time, status, COALESCE(notes, ''), created_by, created_at, "
    "updated_at, COALESCE((SELECT SUM(COALESCE(bs.override_duration_minutes, s.duration_minutes)) "
    "FROM booking_services bs JOIN services s ON bs.service_id = s.id "
    "WHERE bs.booking_id = bookings.id), 60) "
    "FROM bookings WHERE id = $1 AND user_id = $2";
const std::string kOldCalendarServices =
    "SELECT s.name, COALESCE(bs.override_price, s.price) FROM booking_services bs "
    "JOIN services s ON bs.service_id = s.id WHERE bs.booking_id = $1";
const std::string kOldCountPayments = "SELECT COUNT(*) FROM payments WHERE booking_id = $1";
// Yields two columns, start and end, for a table aliased b. The 60 minutes stand in only for a
// missing sum: lines that add up to 0 give a span of no length, not an hour.
const std::string kOldBookingSpan =
    "b.start_time, b.start_time + interval '1 minute' * "
    "COALESCE((SELECT SUM(COALESCE(bs.override_duration_minutes, s.duration_minutes)) "
    "FROM booking_services bs JOIN services s ON bs.service_id = s.id "
    "WHERE bs.booking_id = b.id), 60)";
// Names what does not occupy, so a pending, confirmed or completed booking counts. It needs the
// alias b, like the span it is combined with.
const std::string kOldOccupies =
    "b.status NOT IN ('client_cancelled', 'we_cancelled', 're-schedule', 'no_show')";
// Holds the span of booking $1, or no row when its status does not occupy or its end is not after
// its start. With no row here the highest occupation comes out as 0.
const std::string kOldWrittenSpan = "WITH written AS (SELECT s, e FROM (SELECT " + kOldBookingSpan +
                                    " FROM bookings b WHERE b.id = $1 AND " + kOldOccupies +
                                    ") AS span (s, e) WHERE e > s) ";
// The number of half-open spans covering an instant rises only where one starts, so it is enough
// to count at each start, moved up to the written booking's own start if earlier. The written
// booking counts itself. For the booking at 09:30 below, the one from 09:00 still runs, its cut
// alone taking 45 minutes, and the cancelled one is left out: the result is 2. Only bookings that
// start within the 24 hours before it, or during it, are looked at.
const std::string kOldHighestOccupation =
    kOldWrittenSpan + ", nearby AS (SELECT near.s, near.e FROM written, LATERAL (SELECT " +
    kOldBookingSpan +
    " FROM bookings b WHERE b.start_time >= written.s - interval '24 hours' "
    "AND b.start_time < written.e AND " +
    kOldOccupies +
    ") AS near (s, e)) "
    "SELECT COALESCE(MAX((SELECT COUNT(*) FROM nearby o "
    "WHERE o.s <= instant AND instant < o.e)), 0) "
    "FROM (SELECT GREATEST(nearby.s, written.s) AS instant FROM nearby, written "
    "WHERE nearby.e > written.s) AS starts";
// Both bounds apply to the start, $1 included and $2 excluded, so a booking that began before $1
// is not returned even if it lasts beyond it. Times come back as whole microseconds since the
// epoch. Rows are ordered by start alone, so the comparison below relies on the occupying bookings
// having different starts.
const std::string kOldOccupied =
    "SELECT (extract(epoch FROM s) * 1000000)::bigint, (extract(epoch FROM e) * 1000000)::bigint "
    "FROM (SELECT " +
    kOldBookingSpan + " FROM bookings b WHERE b.start_time >= $1 AND b.start_time < $2 AND " +
    kOldOccupies + ") AS span (s, e) ORDER BY s";
// Falls back to 0 minutes, not 60, so a booking without lines can be told apart from one that
// lasts an hour.
const std::string kOldStartAndMinutes =
    "SELECT (extract(epoch FROM b.start_time) * 1000000)::bigint, "
    "COALESCE((SELECT SUM(COALESCE(bs.override_duration_minutes, s.duration_minutes)) "
    "FROM booking_services bs JOIN services s ON bs.service_id = s.id "
    "WHERE bs.booking_id = b.id), 0) FROM bookings b WHERE b.id = $1";
// The left joins keep a notification that has no booking, with NULL in the booking's columns. The
// names are gathered in line order without NULLs, and json_agg over no rows gives NULL, which
// becomes an empty list.
const std::string kOldNotificationColumns =
    "SELECT n.id, n.reason, n.booking_id, n.user_id, n.created_at, n.acknowledged_at, "
    "b.id, b.start_time, b.status, "
    "(SELECT COALESCE(json_agg(s.name ORDER BY bs.id), '[]')::text FROM booking_services bs "
    "JOIN services s ON s.id = bs.service_id WHERE bs.booking_id = b.id AND s.name IS NOT NULL), "
    "u.n_first_name, u.n_last_name, u.email, u.phone "
    "FROM admin_notifications n LEFT JOIN bookings b ON b.id = n.booking_id "
    "LEFT JOIN users u ON u.id = n.user_id";
// A NULL $1 lets every notification through, true keeps the acknowledged ones and false the open
// ones. The id settles the order of notifications created at the same instant, so pages do not
// shuffle.
const std::string kOldNotificationPage =
    kOldNotificationColumns +
    " WHERE $1::boolean IS NULL OR (n.acknowledged_at IS NOT NULL) = $1::boolean "
    "ORDER BY n.created_at DESC, n.id DESC LIMIT $2 OFFSET $3";
const std::string kOldCountNotifications =
    "SELECT COUNT(*) FROM admin_notifications n "
    "WHERE $1::boolean IS NULL OR (n.acknowledged_at IS NOT NULL) = $1::boolean";
const std::string kOldNotificationByID = kOldNotificationColumns + " WHERE n.id = $1";

// ---- The texts as they are: the store's, with the same filters and numbers

std::string withOrder(const std::string& page, const char* order, size_t limit) {
  // The order text is a format with two placeholders, for the limit's parameter and then the
  // offset's. The number passed must follow the last filter: with the user as $1 and the status as
  // $2, a limit of 3 gives $3 and $4.
  return page + logger::Sprintf(order, limit, limit + 1);
}

using Rows = std::vector<std::vector<std::optional<std::string>>>;

// Runs both generations of a statement through the same reader, so that any difference in the
// result comes from the text itself.
class StatementsTest : public bookingsreads::BookingsReadTest {
 protected:
  // Every field of every row as text (NULL as nullopt), in order.
  Rows run(const std::string& statement, const std::vector<std::string>& args) {
    Rows rows;
    // The number of arguments differs per statement, so they are expanded at run time. They all
    // travel as text, and the server converts them to the type each parameter has in the
    // statement.
    for (const auto& row :
         Scratch().Query({}, statement, pqxx::prepare::make_dynamic_params(args))) {
      std::vector<std::optional<std::string>> fields;
      for (const auto& field : row) {
        // A NULL field would read as an empty string through c_str(), so it is kept apart.
        // Otherwise a COALESCE lost from one of the texts would go unnoticed.
        fields.push_back(field.is_null() ? std::nullopt
                                         : std::optional<std::string>(field.c_str()));
      }
      rows.push_back(std::move(fields));
    }
    return rows;
  }

  // An empty bookingID is stored as NULL, for a notification without a booking. The CASE has no
  // ELSE, so an unacknowledged one gets a NULL time.
  void notification(const std::string& reason, const Text& bookingID, const std::string& userID,
                    bool acknowledged) {
    Scratch().Query({},
                    "INSERT INTO admin_notifications (reason, booking_id, user_id, "
                    "acknowledged_at) VALUES ($1::admin_notification_reason, $2, $3, "
                    "CASE WHEN $4 THEN now() END)",
                    reason, bookingID ? bookingID->c_str() : nullptr, userID, acknowledged);
  }
};

TEST_F(StatementsTest, NewTextsReturnTheRowsOfTheOldOnes) {
  // Lines with and without overrides (0 included), services without price or
  // duration, a line whose service row is gone, cancelled and overlapping
  // bookings, completed and refunded payments, notifications open and seen.
  const std::string ann = aCustomer();
  const std::string bob = aCustomer();
  Scratch().Query({},
                  "UPDATE users SET n_first_name = 'Ann', email = 'ann@example.com' "
                  "WHERE id = $1",
                  ann);
  const std::string cut = aService("Cut", "40", "45");
  const std::string brows = aService("Brows", "12.5", std::nullopt);
  const std::string gift = aService(std::nullopt, std::nullopt, "30");
  const std::string gone = aService("Gone", "99", "90");

  // With its lines this booking reaches the branches of the price and duration rules: a plain
  // service, overrides of 0, a service with no price and a service that is later removed.
  const std::string first = aBooking(ann, "2025-07-01 09:00:00+00", "confirmed", "Window seat");
  aLine(first, cut);
  aLine(first, brows, "0", "20");
  aLine(first, gift, std::nullopt, "0");
  aLine(first, gone, "5", std::nullopt);
  aPayment(first, "30", "completed", "2025-06-01 08:00:00+00");
  // A refund is not part of amount_paid, which sums completed payments only and gives 30, but it
  // is a payment row, so the count of payments is 2.
  aPayment(first, "7.5", "refunded", "2025-06-02 08:00:00+00");
  const std::string overlapping = aBooking(bob, "2025-07-01 09:30:00+00", "pending");
  aLine(overlapping, cut, "35", std::nullopt);
  const std::string cancelled = aBooking(ann, "2025-07-01 09:15:00+00", "we_cancelled");
  aLine(cancelled, cut);
  // Has no lines, which is where the fallbacks part: the calendar and the spans take 60 minutes,
  // the listed columns and the start with its minutes take 0.
  const std::string bare = aBooking(ann, "2025-07-02 10:00:00+00", "confirmed");
  // Comes after the lines are written, so one line is left pointing at no service. The inner joins
  // then drop that line, override included.
  removeServiceRow(gone);

  notification("pending_booking", first, ann, false);
  notification("cancelled_booking", cancelled, ann, true);
  notification("late_cancellation", std::nullopt, bob, false);

  // The arguments are shared by both texts, so the new one must number its parameters exactly as
  // the old one did.
  struct Case {
    const char* name;
    std::string old, now;
    std::vector<std::string> args;
  };
  const std::vector<Case> cases = {
      {"the caller's page",
       kOldUserPage,
       withOrder(sql::kUserBookingsPage + logger::Sprintf(sql::kUserStatusIs, 2),
                 sql::kUserBookingsOrder, 3),
       {ann, "confirmed", "10", "0"}},
      {"the caller's count",
       kOldUserCount,
       sql::kCountUserBookings + logger::Sprintf(sql::kUserStatusIs, 2),
       {ann, "confirmed"}},
      {"the studio's page",
       kOldStudioPage,
       withOrder(sql::kStudioBookingsPage + logger::Sprintf(sql::kStudioStartsFrom, 1),
                 sql::kStudioBookingsOrder, 2),
       {"2025-01-01 00:00:00", "10", "0"}},
      {"the studio's count",
       kOldStudioCount,
       sql::kCountStudioBookings + logger::Sprintf(sql::kStudioStartsFrom, 1),
       {"2025-01-01 00:00:00"}},
      {"the calendar's booking", kOldCalendarBooking, sql::kCalendarBooking, {first, ann}},
      {"the calendar's booking without lines",
       kOldCalendarBooking,
       sql::kCalendarBooking,
       {bare, ann}},
      {"the calendar's services", kOldCalendarServices, sql::kCalendarServices, {first}},
      {"the payments of a booking", kOldCountPayments, sql::kCountPayments, {first}},
      {"the highest occupation", kOldHighestOccupation, sql::kHighestOccupation, {overlapping}},
      {"the occupied spans",
       kOldOccupied,
       sql::kSelectOccupied,
       {"2025-06-30 00:00:00", "2025-07-03 00:00:00"}},
      {"a start and its minutes", kOldStartAndMinutes, sql::kSelectStartAndMinutes, {first}},
      {"a start without minutes", kOldStartAndMinutes, sql::kSelectStartAndMinutes, {bare}},
      {"the open notifications",
       kOldNotificationPage,
       sql::kNotificationPage,
       {"false", "10", "0"}},
      {"the seen notifications", kOldNotificationPage, sql::kNotificationPage, {"true", "10", "0"}},
      {"the open count", kOldCountNotifications, sql::kCountNotifications, {"false"}},
  };
  for (const Case& c : cases) {
    const Rows old = run(c.old, c.args);
    // Two empty results would be equal and prove nothing, so a case that selects no rows counts as
    // a failure of the fixture.
    EXPECT_FALSE(old.empty()) << c.name << ": the fixture must give the old text rows";
    EXPECT_EQ(run(c.now, c.args), old) << c.name;
  }

  // The ids are generated by the database, so this statement cannot stand in the table above. The
  // ids are read from the open page, where the notification without a booking also appears.
  const Rows open = run(kOldNotificationPage, {"false", "10", "0"});
  ASSERT_FALSE(open.empty());
  for (const auto& row : open) {
    // The id is the first column of the notification columns and is taken without a NULL check.
    const std::string id = *row.at(0);
    EXPECT_EQ(run(sql::kNotificationByID, {id}), run(kOldNotificationByID, {id}))
        << "notification " << id;
  }
}

}  // namespace
