/*
 * Holds the SQL text of the bookings statements, put together at start-up from shared pieces so
 * that prices, minutes and occupation are reckoned alike wherever they appear. Constants here are
 * initialised from top to bottom, so a piece must stay above the statements that use it. kLockDays
 * and kHighestOccupation belong in one transaction, in that order: the locks last until it ends,
 * so bookings touching the same day are counted one after another. A booking from 23:30 to 00:30
 * UTC locks both days.
 */
#include "backend/handlers/bookings/store/sql.h"

namespace bookings::sql {
namespace {

// The lines of the booking named booking whose service row exists, as bs and s.
std::string linesOf(const std::string& booking) {
  // booking is pasted in as SQL text, so it must be a table name or alias of the enclosing
  // statement, never a value from a request. The inner join drops lines whose service is gone, so
  // they count in no sum.
  return " FROM booking_services bs JOIN services s ON bs.service_id = s.id "
         "WHERE bs.booking_id = " +
         booking + ".id";
}

}  // namespace

// SUM over no lines is NULL, not 0, so each statement picks its own fallback with COALESCE: 0 in
// the lists, 60 in the calendar and in booking spans.
std::string LineMinutesOf(const std::string& booking) {
  return std::string("(SELECT SUM(") + kLineMinutes + ")" + linesOf(booking) + ")";
}

// ---- Lists of bookings

const std::string kListedBookingColumns =
    std::string(
        "bookings.id, bookings.start_time, bookings.status, bookings.notes, bookings.created_at, "
        "bookings.updated_at, bookings.created_by, "
        "COALESCE((SELECT SUM(") +
    kLinePrice + ")" + linesOf("bookings") +
    "), 0) as total_amount, "
    "(SELECT COALESCE(SUM(amount), 0) FROM payments "
    "WHERE booking_id = bookings.id AND status = 'completed') as amount_paid, "
    "COALESCE(" +
    LineMinutesOf("bookings") + ", 0) as duration_minutes";

// The text ends inside its WHERE clause so that filters and then the order can be appended. $1 is
// taken by the user, so the first filter's parameter is $2.
const std::string kUserBookingsPage =
    "SELECT " + kListedBookingColumns + " FROM bookings WHERE user_id = $1";
const std::string kCountUserBookings = "SELECT COUNT(*) AS total FROM bookings WHERE user_id = $1";

// WHERE true gives filters a clause to extend although the list has no condition of its own. The
// first filter's parameter is $1 here.
const std::string kStudioBookingsPage =
    "SELECT " + kListedBookingColumns +
    ", bookings.user_id AS customer_id, u.n_first_name, u.n_last_name, u.email, u.phone"
    " FROM bookings LEFT JOIN users u ON u.id = bookings.user_id WHERE true";
// Filters are appended to this statement as well as to the page, and it has no users table, so a
// shared filter can't refer to u.
const std::string kCountStudioBookings = "SELECT COUNT(*) AS total FROM bookings WHERE true";

// ---- One booking

const std::string kSelectBooking =
    std::string("SELECT ") + kBookingColumns + " FROM bookings WHERE id = $1 AND user_id = $2";

// COALESCE replaces only NULL: a booking without lines lasts 60 minutes here, while lines that add
// up to 0 stay at 0.
const std::string kCalendarBooking =
    "SELECT id, user_id, start_time, status, COALESCE(notes, '') AS notes, created_by, "
    "created_at, updated_at, COALESCE(" +
    LineMinutesOf("bookings") +
    ", 60) AS duration_minutes "
    "FROM bookings WHERE id = $1 AND user_id = $2";
const std::string kCalendarServices = std::string("SELECT s.name, ") + kLinePrice +
                                      " AS price FROM booking_services bs "
                                      "JOIN services s ON bs.service_id = s.id "
                                      "WHERE bs.booking_id = $1";

// ---- Booking writes

const std::string kInsertBooking =
    std::string(
        "INSERT INTO bookings (user_id, start_time, notes, created_by) VALUES ($1, $2, $3, $4) "
        "RETURNING ") +
    kBookingColumns;
// The owner is part of the condition, so another customer's booking is left unchanged and returns
// no row, just like an unknown id.
const std::string kMoveBooking =
    std::string(
        "UPDATE bookings SET start_time = $1, updated_at = NOW() WHERE id = $2 AND user_id = $3 "
        "RETURNING ") +
    kBookingColumns;
// Here the id alone picks the booking, whoever owns it. The cast makes the statement fail for text
// that is not a value of booking_status.
const std::string kSetBookingStatus =
    std::string(
        "UPDATE bookings SET status = $2::booking_status, updated_at = now() WHERE id = $1 "
        "RETURNING ") +
    kBookingColumns;

// ---- Occupation and capacity

const std::string kBookingSpan =
    "b.start_time, b.start_time + interval '1 minute' * COALESCE(" + LineMinutesOf("b") + ", 60)";
// This condition and kBookingSpan both name the alias b, so a statement that uses them must select
// from bookings under that alias.
const std::string kOccupies =
    "b.status NOT IN ('client_cancelled', 'we_cancelled', 're-schedule', 'no_show')";

namespace {

// The written booking's span (s, e) when it occupies any time; no row otherwise.
const std::string kWrittenSpan = "WITH written AS (SELECT s, e FROM (SELECT " + kBookingSpan +
                                 " FROM bookings b WHERE b.id = $1 AND " + kOccupies +
                                 ") AS span (s, e) WHERE e > s) ";

}  // namespace

// The check that follows looks costly to the planner (it can't tell how few
// bookings start near the written one), so PostgreSQL would compile it to
// machine code first, which takes far longer than running it: JIT is turned
// off for the transaction.
const std::string kLockDays = kWrittenSpan +
                              "SELECT set_config('jit', 'off', true), (SELECT COUNT(*) FROM ("
                              "SELECT pg_advisory_xact_lock($2, day) FROM written, "
                              "generate_series(floor(extract(epoch FROM s) / 86400)::int, "
                              "ceil(extract(epoch FROM e) / 86400)::int - 1) AS day) AS locked)";

// Occupation only rises where a booking starts, so its highest over the
// written span is at the span's start or at a start inside it. The written
// booking is among the nearby ones.
const std::string kHighestOccupation =
    kWrittenSpan + ", nearby AS (SELECT near.s, near.e FROM written, LATERAL (SELECT " +
    kBookingSpan +
    " FROM bookings b WHERE b.start_time >= written.s - interval '24 hours' "
    "AND b.start_time < written.e AND " +
    kOccupies +
    ") AS near (s, e)) "
    "SELECT COALESCE(MAX((SELECT COUNT(*) FROM nearby o "
    "WHERE o.s <= instant AND instant < o.e)), 0) AS highest "
    "FROM (SELECT GREATEST(nearby.s, written.s) AS instant FROM nearby, written "
    "WHERE nearby.e > written.s) AS starts";

// Only the start is compared with the range: a booking that began before $1 and runs past it is
// not returned, so a caller that needs it must ask from an earlier time. Seconds become whole
// microseconds, 1.5 s being 1500000. Spans of no length are kept here, unlike in kWrittenSpan.
const std::string kSelectOccupied =
    "SELECT (extract(epoch FROM s) * 1000000)::bigint AS starts_at, "
    "(extract(epoch FROM e) * 1000000)::bigint AS ends_at "
    "FROM (SELECT " +
    kBookingSpan + " FROM bookings b WHERE b.start_time >= $1 AND b.start_time < $2 AND " +
    kOccupies + ") AS span (s, e) ORDER BY s";

// The fallback is 0, not the 60 of kBookingSpan: a booking without lines reports 0 minutes here
// yet occupies an hour in the occupation statements.
const std::string kSelectStartAndMinutes =
    "SELECT (extract(epoch FROM b.start_time) * 1000000)::bigint AS starts_at, COALESCE(" +
    LineMinutesOf("b") + ", 0) AS minutes FROM bookings b WHERE b.id = $1";

// ---- Catalogue

const std::string kActiveServices = std::string("SELECT ") + kServiceRecordColumns +
                                    " FROM services WHERE is_active ORDER BY name, id";
const std::string kInsertService =
    std::string(
        "INSERT INTO services (name, description, price, duration_minutes) "
        "VALUES ($1, $2, $3::numeric, $4::integer) RETURNING ") +
    kStudioServiceColumns;
// A NULL parameter keeps the stored value: with only $4 given, the price and updated_at change and
// the rest stays. It follows that this statement can't set a column back to NULL.
const std::string kUpdateService =
    std::string(
        "UPDATE services SET name = COALESCE($2, name), "
        "description = COALESCE($3, description), price = COALESCE($4::numeric, price), "
        "duration_minutes = COALESCE($5::integer, duration_minutes), updated_at = now() "
        "WHERE id = $1 RETURNING ") +
    kStudioServiceColumns;
// The row stays in place, so linesOf still finds it and bookings that include the service keep
// their totals and durations. Only kActiveServices stops listing it.
const std::string kDeactivateService =
    std::string(
        "UPDATE services SET is_active = false, updated_at = now() WHERE id = $1 "
        "RETURNING ") +
    kStudioServiceColumns;

// ---- Payments at the studio's desk

const std::string kInsertPayment =
    std::string(
        "INSERT INTO payments (booking_id, payment_type, payment_method, status, "
        "amount, created_by) VALUES ($1, $2::payment_type, $3::payment_method, "
        "'completed', $4::numeric, (SELECT id FROM users WHERE id = $5)) RETURNING ") +
    kRecordedPaymentColumns;
// A refunded payment also drops out of amount_paid in the booking lists, which add up completed
// payments only.
const std::string kRefundPayment =
    std::string(
        "UPDATE payments SET status = 'refunded', updated_at = now() WHERE id = $1 "
        "RETURNING ") +
    kRecordedPaymentColumns;

// ---- The studio's notifications inbox

const std::string kNotificationColumns =
    "SELECT n.id, n.reason, n.booking_id, n.user_id, n.created_at, n.acknowledged_at, "
    "b.id AS booked_id, b.start_time, b.status, "
    "(SELECT COALESCE(json_agg(s.name ORDER BY bs.id), '[]')::text FROM booking_services bs "
    "JOIN services s ON s.id = bs.service_id WHERE bs.booking_id = b.id AND s.name IS NOT NULL) "
    "AS service_names, "
    "u.n_first_name, u.n_last_name, u.email, u.phone "
    "FROM admin_notifications n LEFT JOIN bookings b ON b.id = n.booking_id "
    "LEFT JOIN users u ON u.id = n.user_id";
// $1 has three states: NULL lists everything, true the acknowledged notifications and false the
// open ones. The id settles ties between equal times, so that rows don't change places between one
// OFFSET and the next.
const std::string kNotificationPage =
    kNotificationColumns +
    " WHERE $1::boolean IS NULL OR (n.acknowledged_at IS NOT NULL) = $1::boolean "
    "ORDER BY n.created_at DESC, n.id DESC LIMIT $2 OFFSET $3";
const std::string kNotificationByID = kNotificationColumns + " WHERE n.id = $1";

// ---- The live stream of notifications

const std::string kNotificationsSince =
    kNotificationColumns + " WHERE n.id > $1 OR n.id = ANY($2::bigint[]) ORDER BY n.id LIMIT $3";
// With $1 = 10, $2 = 15 and $3 = {12}, ids 11, 13, 14 and 15 are replayed if present. An empty $3
// excludes nothing, but a NULL one would make the condition NULL and return no rows.
const std::string kNotificationsReplay =
    kNotificationColumns +
    " WHERE n.id > $1 AND n.id <= $2 AND n.id <> ALL($3::bigint[]) ORDER BY n.id LIMIT $4";

}  // namespace bookings::sql
