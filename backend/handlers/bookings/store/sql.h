#pragma once
// Every statement of the bookings program, by subject. A statement made of
// parts is built in sql.cpp from the named parts below, so a rule that several
// statements share (a line's price, a booking's duration, what occupies time)
// is written once.
#include <string>

namespace bookings::sql {

// ---- Rules shared by statements --------------------------------------------------------------

// A line's price: its override when present (0 included), else its service's
// (records.cpp: LinePrice).
inline constexpr const char* kLinePrice = "COALESCE(bs.override_price, s.price)";
// A line's duration: its override when present, else its service's
// (records.cpp: LineDurationMinutes).
inline constexpr const char* kLineMinutes =
    "COALESCE(bs.override_duration_minutes, s.duration_minutes)";
// The sum of kLineMinutes over the lines of the booking named booking whose
// service row exists; NULL when it has none.
std::string LineMinutesOf(const std::string& booking);

// The columns of a booking row, as ReadBooking reads them.
inline constexpr const char* kBookingColumns =
    "id, user_id, start_time, status, notes, created_at, updated_at, created_by";

// ---- Lists of bookings -----------------------------------------------------------------------

// The select list of a listed booking and its amounts, for a statement on
// bookings (named so, and free to join other tables). Lines whose service row
// is gone count for nothing here, unlike in the detail.
extern const std::string kListedBookingColumns;

// The caller's bookings; filters are appended with their parameter number.
extern const std::string kUserBookingsPage;
extern const std::string kCountUserBookings;
inline constexpr const char* kUserStatusIs = " AND status = $%d";
inline constexpr const char* kUserStartsFrom = " AND start_time >= $%d";
inline constexpr const char* kUserStartsUntil = " AND start_time <= $%d";
inline constexpr const char* kUserBookingsOrder = " ORDER BY start_time ASC LIMIT $%zu OFFSET $%zu";

// Every customer's bookings with their customer; filters as above.
extern const std::string kStudioBookingsPage;
extern const std::string kCountStudioBookings;
inline constexpr const char* kStudioStatusIs = " AND bookings.status = $%d::booking_status";
inline constexpr const char* kStudioUserIs = " AND bookings.user_id = $%d";
inline constexpr const char* kStudioStartsFrom = " AND bookings.start_time >= $%d::timestamptz";
inline constexpr const char* kStudioStartsBefore = " AND bookings.start_time < $%d::timestamptz";
inline constexpr const char* kStudioBookingsOrder =
    " ORDER BY bookings.start_time, bookings.id LIMIT $%zu OFFSET $%zu";

// ---- One booking -----------------------------------------------------------------------------

extern const std::string kSelectBooking;
// Lines whose service row is gone still come (null name, so last) and count with their overrides.
inline constexpr const char* kDetailServiceLines =
    "SELECT bs.service_id, bs.override_price, bs.override_duration_minutes, s.name, "
    "s.description, s.price, s.duration_minutes FROM booking_services bs "
    "LEFT JOIN services s ON bs.service_id = s.id WHERE bs.booking_id = $1 ORDER BY s.name";
inline constexpr const char* kDetailPayments =
    "SELECT id, payment_type, payment_method, vendor_code, invoice_number, status, amount, "
    "is_vat_applicable, vat_rate, vat_amount, net_amount, created_at, updated_at, created_by "
    "FROM payments WHERE booking_id = $1 ORDER BY created_at ASC";

// Only lines whose service row exists count; a booking without any duration lasts 60 minutes.
extern const std::string kCalendarBooking;
extern const std::string kCalendarServices;

// ---- Booking writes --------------------------------------------------------------------------

extern const std::string kInsertBooking;
inline constexpr const char* kSelectDepositsRequired =
    "SELECT deposits_required FROM users WHERE id = $1";
inline constexpr const char* kInsertServiceLine =
    "INSERT INTO booking_services (booking_id, service_id) VALUES ($1, $2)";
inline constexpr const char* kSelectServiceLines =
    "SELECT bs.booking_id, bs.service_id, bs.override_price, bs.override_duration_minutes, "
    "s.name, s.description, s.price, s.duration_minutes "
    "FROM booking_services bs JOIN services s ON bs.service_id = s.id "
    "WHERE bs.booking_id = $1";

// One statement: no notice rule, no status condition; the later of two moves wins.
extern const std::string kMoveBooking;

inline constexpr const char* kCountPayments =
    "SELECT COUNT(*) AS payments FROM payments WHERE booking_id = $1";
// The lock makes overlapping withdrawals of one booking take turns, so a second
// one sees the status the first left and escalates nothing again.
inline constexpr const char* kLockOwnBookingStatus =
    "SELECT status FROM bookings WHERE id = $1 AND user_id = $2 FOR UPDATE";
inline constexpr const char* kDeleteOwnBooking =
    "DELETE FROM bookings WHERE id = $1 AND user_id = $2";
inline constexpr const char* kSetOwnBookingStatus =
    "UPDATE bookings SET status = $1, updated_at = NOW() WHERE id = $2 AND user_id = $3";
inline constexpr const char* kSelectStartTime = "SELECT start_time FROM bookings WHERE id = $1";
inline constexpr const char* kRaiseDepositsRequired =
    "UPDATE users SET deposits_required = deposits_required + 3 WHERE id = $1";
inline constexpr const char* kMarkNoShow = "UPDATE bookings SET status = 'no_show' WHERE id = $1";

// The studio's status change.
inline constexpr const char* kLockBookingStatus =
    "SELECT status FROM bookings WHERE id = $1 FOR UPDATE";
extern const std::string kSetBookingStatus;

// ---- Occupation and capacity -----------------------------------------------------------------

// The span of booking b, as "start, end"; the duration as the calendar export works it out.
extern const std::string kBookingSpan;
// The condition that booking b occupies time.
extern const std::string kOccupies;
// Locks every UTC day that the written booking's span touches ($1 the booking, $2 the lock space).
extern const std::string kLockDays;
// The highest number of bookings at one instant of the written booking's span ($1).
extern const std::string kHighestOccupation;
// The bookings that occupy time and start from $1 to before $2, by start, in
// microseconds since 1970.
extern const std::string kSelectOccupied;

// The booking's start in microseconds since 1970 and the minutes its lines add up to.
extern const std::string kSelectStartAndMinutes;

// ---- Catalogue -------------------------------------------------------------------------------

// The columns of a service as customers see it.
inline constexpr const char* kServiceRecordColumns =
    "id, name, description, price, duration_minutes";
// The studio's replies: kServiceRecordColumns, then is_active.
inline constexpr const char* kStudioServiceColumns =
    "id, name, description, price, duration_minutes, is_active";
extern const std::string kActiveServices;
extern const std::string kInsertService;
// Absent members (NULL parameters) keep their column.
extern const std::string kUpdateService;
extern const std::string kDeactivateService;

// The requested services that can be booked, with the caller's deposit counter
// (NULL without a caller) on every row.
inline constexpr const char* kSelectAvailabilityServices =
    "SELECT s.id, s.duration_minutes, (SELECT deposits_required FROM users WHERE id = $2) "
    "FROM services s WHERE s.is_active AND s.id = ANY($1::text[])";

// ---- Opening hours ---------------------------------------------------------------------------

// The week and the exceptions of the dates $1 to $2 ("YYYY-MM-DD", both
// included). Times as minutes after midnight (24:00 is 1440); weekly rows have
// no day, dated ones no weekday, a closed date no times.
inline constexpr const char* kSelectOpeningHours =
    "SELECT NULL AS day, day_of_week, (extract(epoch FROM opens_at) / 60)::int AS opens, "
    "(extract(epoch FROM closes_at) / 60)::int AS closes FROM working_hours "
    "UNION ALL SELECT to_char(day, 'YYYY-MM-DD'), NULL, (extract(epoch FROM opens_at) / 60)::int, "
    "(extract(epoch FROM closes_at) / 60)::int FROM exceptional_working_hours "
    "WHERE group_id IS NULL AND day BETWEEN $1::date AND $2::date "
    "ORDER BY 1 NULLS FIRST, 2, 3";
// Changes of the hours are rare and whole: each takes its table for itself, so
// that two changes never mix their rows.
inline constexpr const char* kLockWeek = "LOCK TABLE working_hours IN SHARE ROW EXCLUSIVE MODE";
inline constexpr const char* kLockExceptions =
    "LOCK TABLE exceptional_working_hours IN SHARE ROW EXCLUSIVE MODE";
inline constexpr const char* kDeleteWeek = "DELETE FROM working_hours";
inline constexpr const char* kInsertWeek =
    "INSERT INTO working_hours (day_of_week, opens_at, closes_at) "
    "SELECT * FROM unnest($1::smallint[], $2::time[], $3::time[])";
inline constexpr const char* kDeleteException =
    "DELETE FROM exceptional_working_hours WHERE group_id IS NULL AND day = $1::date";
inline constexpr const char* kInsertException =
    "INSERT INTO exceptional_working_hours (day, opens_at, closes_at) "
    "SELECT $1::date, * FROM unnest($2::time[], $3::time[])";
inline constexpr const char* kInsertClosedDay =
    "INSERT INTO exceptional_working_hours (day, is_closed) VALUES ($1::date, true)";

// ---- Payments at the studio's desk ------------------------------------------------------------

// The columns of a recorded payment, as ReadRecordedPayment reads them.
inline constexpr const char* kRecordedPaymentColumns =
    "id, booking_id, payment_type, payment_method, status, amount, created_at, created_by";
// The key lock keeps the booking from being deleted before the payment refers to it.
inline constexpr const char* kBookingExists = "SELECT 1 FROM bookings WHERE id = $1 FOR KEY SHARE";
// A caller whose user row is gone (or never was) is recorded as unknown.
extern const std::string kInsertPayment;
inline constexpr const char* kLockPaymentStatus =
    "SELECT status FROM payments WHERE id = $1 FOR UPDATE";
extern const std::string kRefundPayment;

// ---- Idempotency keys ------------------------------------------------------------------------

// A kept reply lasts $3 hours from its creation; an older one counts as absent.
inline constexpr const char* kSelectLiveKey =
    "SELECT fingerprint, status, body FROM idempotency_keys "
    "WHERE user_id = $1 AND key = $2 AND created_at > now() - $3 * interval '1 hour'";
// Inserts the key, or takes over an expired one. While another transaction
// holds the same key, the insert waits for it to end; if it committed, the row
// is live and nothing is returned.
inline constexpr const char* kClaimKey =
    "INSERT INTO idempotency_keys AS k (user_id, key, fingerprint, status, body) "
    "VALUES ($1, $2, $3, 0, '') "
    "ON CONFLICT (user_id, key) DO UPDATE "
    "SET fingerprint = EXCLUDED.fingerprint, status = 0, body = '', created_at = now() "
    "WHERE k.created_at <= now() - $4 * interval '1 hour' "
    "RETURNING 1";
// A few expired keys go with every claim, oldest first, so the table keeps
// pace with its inserts without a job of its own; keys that another
// transaction holds are left for a later claim rather than waited for.
inline constexpr const char* kRemoveExpiredKeys =
    "DELETE FROM idempotency_keys WHERE (user_id, key) IN ("
    "SELECT user_id, key FROM idempotency_keys "
    "WHERE created_at <= now() - $1 * interval '1 hour' "
    "ORDER BY created_at LIMIT 20 FOR UPDATE SKIP LOCKED)";
inline constexpr const char* kKeepReply =
    "UPDATE idempotency_keys SET status = $3, body = $4 WHERE user_id = $1 AND key = $2";

// ---- The studio's notifications inbox -------------------------------------------------------

// A notification with its booking (null once the booking is gone), the names of
// the booking's services that have one, in line order, and its customer.
extern const std::string kNotificationColumns;
// $1: true for the acknowledged ones only, false for the open ones, NULL for all.
extern const std::string kNotificationPage;
inline constexpr const char* kCountNotifications =
    "SELECT COUNT(*) AS total FROM admin_notifications n "
    "WHERE $1::boolean IS NULL OR (n.acknowledged_at IS NOT NULL) = $1::boolean";
extern const std::string kNotificationByID;
// An earlier acknowledgement keeps its time.
inline constexpr const char* kAcknowledge =
    "UPDATE admin_notifications SET acknowledged_at = COALESCE(acknowledged_at, now()) "
    "WHERE id = $1 RETURNING id";

// ---- The live stream of notifications -------------------------------------------------------

// The channel the schema's trigger on admin_notifications notifies, with the new row's id.
inline constexpr const char* kNotificationChannel = "admin_notifications";
// The newest ids, to start from: every id above the highest less $1 that is present.
// The ones missing below the highest may belong to transactions not yet committed.
inline constexpr const char* kRecentNotificationIDs =
    "SELECT id FROM admin_notifications "
    "WHERE id > (SELECT COALESCE(MAX(id), 0) FROM admin_notifications) - $1 ORDER BY id";
// What committed since the last fetch: the ids above $1 (the highest delivered) and
// the ids of $2 (below it, missing when it was read), in id order, $3 at most.
extern const std::string kNotificationsSince;
// A reconnecting client's replay: the ids above $1 up to $2 (the highest the live feed had
// delivered when the client joined), less $3 (those still missing then, which the live
// feed delivers when they commit), in id order, $4 at most.
extern const std::string kNotificationsReplay;

}  // namespace bookings::sql
