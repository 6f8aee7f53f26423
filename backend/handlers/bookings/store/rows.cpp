/*
 * Copies the columns of a result row into the record types, one function per record. Columns that
 * may be NULL go through Nullable, while the others are converted directly and throw on NULL. Some
 * columns are carried by only part of the statements; hasColumn tests for those before they are
 * read. The studio's booking reader builds on ReadBooking, and it shares readCustomer with the
 * notification reader.
 */
#include "backend/handlers/bookings/store/rows.h"

#include <nlohmann/json.hpp>
#include <string_view>

#include "backend/db/read.h"
#include "backend/handlers/bookings/nullable.h"

namespace bookings {
namespace {

// Looking up an unknown name in a pqxx row throws, so optional columns are searched for by name
// first. This tells whether the statement selected the column, not whether its value is NULL.
bool hasColumn(const pqxx::row& row, std::string_view name) {
  for (pqxx::row::size_type i = 0; i < row.size(); ++i) {
    if (name == row[i].name()) return true;
  }
  return false;
}

// The customer of a row that carries the users columns, with the id of idColumn.
Customer readCustomer(const pqxx::row& row, const char* idColumn) {
  // The id must not be NULL, but the names, email and phone may be: the statements LEFT JOIN
  // users, so a customer without a users row still gets a record with just the id.
  return Customer{row[idColumn].as<std::string>(), Nullable<std::string>(row["n_first_name"]),
                  Nullable<std::string>(row["n_last_name"]), Nullable<std::string>(row["email"]),
                  Nullable<std::string>(row["phone"])};
}

// A JSON array of texts; none for NULL.
std::vector<std::string> textsOfJson(const pqxx::field& field) {
  std::vector<std::string> texts;
  if (field.is_null()) return texts;
  // Each element must be a string, as get throws on a JSON null; the notification statement
  // therefore leaves out services without a name.
  for (const auto& text : nlohmann::json::parse(field.c_str())) {
    texts.push_back(text.get<std::string>());
  }
  return texts;
}

}  // namespace

Booking ReadBooking(const pqxx::row& row) {
  Booking booking;
  booking.id = row["id"].as<std::string>();
  if (hasColumn(row, "user_id")) booking.user = UserSummary{row["user_id"].as<std::string>()};
  booking.startTime = db::ReadTime(row["start_time"]);
  booking.status = row["status"].as<std::string>();
  booking.notes = Nullable<std::string>(row["notes"]);
  booking.createdAt = db::ReadTime(row["created_at"]);
  booking.updatedAt = db::ReadTime(row["updated_at"]);
  booking.createdBy = Nullable<std::string>(row["created_by"]);
  // total_amount stands for all three amounts: a statement that selects it must also select
  // amount_paid and duration_minutes, or the read throws.
  if (hasColumn(row, "total_amount")) {
    SetAmounts(booking, row["total_amount"].as<double>(), row["amount_paid"].as<double>(),
               row["duration_minutes"].as<int64_t>());
  }
  return booking;
}

Booking ReadStudioBooking(const pqxx::row& row) {
  Booking booking = ReadBooking(row);
  // The studio's list names the owner customer_id and has no user_id column, so ReadBooking leaves
  // user unset and the owner appears only as the customer.
  booking.customer = readCustomer(row, "customer_id");
  return booking;
}

BookingService ReadServiceLine(const pqxx::row& row) {
  BookingService line;
  if (hasColumn(row, "booking_id")) line.bookingId = row["booking_id"].as<std::string>();
  line.serviceId = row["service_id"].as<std::string>();
  // The override and the service's own value are kept side by side; no choice between them is made
  // here. When the service is gone, its name, description, price and duration are absent.
  line.overridePrice = Nullable<double>(row["override_price"]);
  line.overrideDurationMinutes = Nullable<int64_t>(row["override_duration_minutes"]);
  line.serviceName = Nullable<std::string>(row["name"]);
  line.serviceDescription = Nullable<std::string>(row["description"]);
  line.price = Nullable<double>(row["price"]);
  line.durationMinutes = Nullable<int64_t>(row["duration_minutes"]);
  return line;
}

Payment ReadPayment(const pqxx::row& row) {
  Payment p;
  p.id = row["id"].as<std::string>();
  if (hasColumn(row, "booking_id")) p.bookingId = row["booking_id"].as<std::string>();
  p.paymentType = row["payment_type"].as<std::string>();
  p.paymentMethod = row["payment_method"].as<std::string>();
  p.vendorCode = Nullable<std::string>(row["vendor_code"]);
  p.invoiceNumber = Nullable<int32_t>(row["invoice_number"]);
  p.status = row["status"].as<std::string>();
  p.amount = row["amount"].as<double>();
  p.isVatApplicable = row["is_vat_applicable"].as<bool>();
  // The VAT figures are copied as stored and may be absent one by one; nothing is worked out from
  // amount or is_vat_applicable.
  p.vatRate = Nullable<double>(row["vat_rate"]);
  p.vatAmount = Nullable<double>(row["vat_amount"]);
  p.netAmount = Nullable<double>(row["net_amount"]);
  p.createdAt = db::ReadTime(row["created_at"]);
  p.updatedAt = db::ReadTime(row["updated_at"]);
  p.createdBy = Nullable<std::string>(row["created_by"]);
  return p;
}

RecordedPayment ReadRecordedPayment(const pqxx::row& row) {
  RecordedPayment payment;
  payment.id = row["id"].as<std::string>();
  // Unlike in ReadPayment, booking_id is required here, so a statement without it makes the read
  // throw.
  payment.bookingId = row["booking_id"].as<std::string>();
  payment.paymentType = row["payment_type"].as<std::string>();
  payment.paymentMethod = row["payment_method"].as<std::string>();
  payment.status = row["status"].as<std::string>();
  payment.amount = row["amount"].as<double>();
  payment.createdAt = db::ReadTime(row["created_at"]);
  payment.createdBy = Nullable<std::string>(row["created_by"]);
  return payment;
}

ServiceRecord ReadServiceRecord(const pqxx::row& row) {
  ServiceRecord service;
  service.id = row["id"].as<std::string>();
  service.name = Nullable<std::string>(row["name"]);
  service.description = Nullable<std::string>(row["description"]);
  service.price = Nullable<double>(row["price"]);
  service.durationMinutes = Nullable<int64_t>(row["duration_minutes"]);
  // Without the column, isActive keeps the value a new ServiceRecord starts with.
  if (hasColumn(row, "is_active")) service.isActive = row["is_active"].as<bool>();
  return service;
}

Notification ReadNotification(const pqxx::row& row) {
  Notification n;
  n.id = row["id"].as<int64_t>();
  n.reason = row["reason"].as<std::string>();
  n.bookingId = Nullable<std::string>(row["booking_id"]);
  n.userId = row["user_id"].as<std::string>();
  n.createdAt = db::ReadTime(row["created_at"]);
  if (!row["acknowledged_at"].is_null()) n.acknowledgedAt = db::ReadTime(row["acknowledged_at"]);
  // booked_id is the id from the joined bookings row, named apart from the notification's own id.
  // When it is NULL the join found no booking, so start_time and status are NULL too and must not
  // be converted.
  if (!row["booked_id"].is_null()) {
    n.booking = NotifiedBooking{row["booked_id"].as<std::string>(), db::ReadTime(row["start_time"]),
                                row["status"].as<std::string>(), textsOfJson(row["service_names"])};
  }
  n.customer = readCustomer(row, "user_id");
  return n;
}

}  // namespace bookings
