// GET /api/bookings/{id}: one of the caller's bookings with its service lines,
// payments and the amounts worked out from them.
#include "backend/db/pool.h"
#include "backend/db/read.h"
#include "backend/handlers/bookings/booking_row.h"
#include "backend/handlers/bookings/bookings.h"
#include "backend/handlers/bookings/nullable.h"
#include "backend/handlers/bookings/records.h"
#include "backend/internal/validators/validators.h"
#include "backend/logger/logger.h"
#include "backend/mw/auth.h"

namespace bookings {
namespace {

constexpr const char* kBookingSQL =
    "SELECT id, user_id, start_time, status, notes, created_at, updated_at, created_by "
    "FROM bookings WHERE id = $1 AND user_id = $2";
// Lines whose service row is gone still come (null name, so last) and count with their overrides.
constexpr const char* kServiceLinesSQL =
    "SELECT bs.service_id, bs.override_price, bs.override_duration_minutes, s.name, "
    "s.description, s.price, s.duration_minutes FROM booking_services bs "
    "LEFT JOIN services s ON bs.service_id = s.id WHERE bs.booking_id = $1 ORDER BY s.name";
constexpr const char* kPaymentsSQL =
    "SELECT id, payment_type, payment_method, vendor_code, invoice_number, status, amount, "
    "is_vat_applicable, vat_rate, vat_amount, net_amount, created_at, updated_at, created_by "
    "FROM payments WHERE booking_id = $1 ORDER BY created_at ASC";

std::optional<int64_t> readMinutes(const pqxx::field& field) {
  auto minutes = Nullable<int32_t>(field);
  if (!minutes) return std::nullopt;
  return *minutes;
}

BookingService readServiceLine(const pqxx::row& row) {
  BookingService line;
  line.serviceId = row[0].as<std::string>();
  line.overridePrice = Nullable<double>(row[1]);
  line.overrideDurationMinutes = readMinutes(row[2]);
  line.serviceName = Nullable<std::string>(row[3]);
  line.serviceDescription = Nullable<std::string>(row[4]);
  line.price = Nullable<double>(row[5]);
  line.durationMinutes = readMinutes(row[6]);
  return line;
}

Payment readPayment(const pqxx::row& row) {
  Payment p;
  p.id = row[0].as<std::string>();
  p.paymentType = row[1].as<std::string>();
  p.paymentMethod = row[2].as<std::string>();
  p.vendorCode = Nullable<std::string>(row[3]);
  p.invoiceNumber = Nullable<int32_t>(row[4]);
  p.status = row[5].as<std::string>();
  p.amount = row[6].as<double>();
  p.isVatApplicable = row[7].as<bool>();
  p.vatRate = Nullable<double>(row[8]);
  p.vatAmount = Nullable<double>(row[9]);
  p.netAmount = Nullable<double>(row[10]);
  p.createdAt = db::ReadTime(row[11]);
  p.updatedAt = db::ReadTime(row[12]);
  p.createdBy = Nullable<std::string>(row[13]);
  return p;
}

// Runs sql for the booking and appends each row as read reads it. On a failure, logs
// "Failed to fetch <rows> ..." or "Failed to scan <row> row ...", replies 500 and returns false.
template <typename Record>
bool readBookingRows(http::ResponseWriter& w, const char* sql, const std::string& bookingId,
                     Record (*read)(const pqxx::row&), const char* rows, const char* row,
                     std::vector<Record>& out) {
  pqxx::result result;
  try {
    result = db::DB->Query(sql, bookingId);
  } catch (const std::exception& e) {
    logger::Printf("Failed to fetch %s for booking %s: %s", rows, bookingId.c_str(), e.what());
    http::Error(w, 500, http::kInternalServerError);
    return false;
  }
  try {
    for (const auto& r : result) out.push_back(read(r));
  } catch (const std::exception& e) {
    logger::Printf("Failed to scan %s row for booking %s: %s", row, bookingId.c_str(), e.what());
    http::Error(w, 500, http::kInternalServerError);
    return false;
  }
  return true;
}

}  // namespace

void GetBookingHandler(http::ResponseWriter& w, http::Request& r) {
  const std::string id = r.PathValue("id");
  if (!validators::IsValidID(id)) return http::Error(w, 404, "Booking not found");
  auto userId = mw::RequireUser(w, r);
  if (!userId) return;

  Booking booking;
  try {
    pqxx::result rows = db::DB->Query(kBookingSQL, id, *userId);
    if (rows.empty()) return http::Error(w, 404, "Booking not found or access denied");
    booking = ReadReturnedBooking(rows[0]);
  } catch (const std::exception& e) {
    logger::Printf("Failed to fetch booking %s for user %s: %s", id.c_str(), userId->c_str(),
                   e.what());
    return http::Error(w, 500, http::kInternalServerError);
  }

  if (!readBookingRows(w, kServiceLinesSQL, id, readServiceLine, "services", "service",
                       booking.services))
    return;
  if (!readBookingRows(w, kPaymentsSQL, id, readPayment, "payments", "payment", booking.payments))
    return;

  SetAmountsFromLines(booking);
  http::WriteJSONValue(w, booking, 200);
}

}  // namespace bookings
