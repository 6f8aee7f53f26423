#pragma once
// How the rows of the bookings program's statements become records: one reader
// per record, by column name, so a statement may order its columns as it likes.
// Each throws when a column it needs is missing or can't be converted.
#include <pqxx/pqxx>

#include "backend/handlers/bookings/notification_record.h"
#include "backend/handlers/bookings/payment_record.h"
#include "backend/handlers/bookings/records.h"
#include "backend/handlers/bookings/service_record.h"

namespace bookings {

// A booking of sql::kBookingColumns or of sql::kListedBookingColumns. The
// owner (user_id) and the amounts (total_amount, amount_paid, duration_minutes)
// are read where the row carries them; a booking whose row has no user_id has no user.
Booking ReadBooking(const pqxx::row& row);

// A booking of the studio's list: ReadBooking with its customer.
Booking ReadStudioBooking(const pqxx::row& row);

// A service line; booking_id where the row carries it. NULL columns stay absent.
BookingService ReadServiceLine(const pqxx::row& row);

// A payment of a booking's detail; booking_id where the row carries it.
Payment ReadPayment(const pqxx::row& row);

// A payment of sql::kRecordedPaymentColumns.
RecordedPayment ReadRecordedPayment(const pqxx::row& row);

// A service of sql::kServiceRecordColumns; is_active where the row carries it.
ServiceRecord ReadServiceRecord(const pqxx::row& row);

// A notification of sql::kNotificationColumns.
Notification ReadNotification(const pqxx::row& row);

}  // namespace bookings
