// GET /api/bookings/{id}: one of the caller's bookings with its service lines,
// payments and the amounts worked out from them.
#include "backend/handlers/bookings/detail.h"
#include "backend/db/pool.h"
#include "backend/db/read.h"
#include "backend/handlers/bookings/booking_row.h"
#include "backend/handlers/bookings/bookings.h"
#include "backend/handlers/bookings/nullable.h"
#include "backend/handlers/bookings/records.h"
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

// Runs sql for the booking and reads each row with read. A failed statement
// ends the request with "Failed to fetch <rows> for booking %s: %v", a row that
// can't be read with "Failed to scan <row> row for booking %s: %v".
template <typename Record>
std::vector<Record> readBookingRows(db::ConnectionPool& pool, const context::Context& ctx,
                                    const char* sql, const std::string& bookingId,
                                    Record (*read)(const pqxx::row&), const char* rows,
                                    const char* row) {
  pqxx::result result = http::OrFailInternal(
      logger::Sprintf("Failed to fetch %s for booking %s", rows, bookingId.c_str()),
      [&] { return pool.Query(ctx, sql, bookingId); });
  return http::OrFailInternal(
      logger::Sprintf("Failed to scan %s row for booking %s", row, bookingId.c_str()), [&] {
        std::vector<Record> out;
        for (const auto& r : result) out.push_back(read(r));
        return out;
      });
}

}  // namespace

void FillBookingDetail(db::ConnectionPool& pool, const context::Context& ctx, Booking& booking) {
  booking.services = readBookingRows(pool, ctx, kServiceLinesSQL, booking.id, readServiceLine,
                                     "services", "service");
  booking.payments =
      readBookingRows(pool, ctx, kPaymentsSQL, booking.id, readPayment, "payments", "payment");
  SetAmountsFromLines(booking);
}

void GetBookingHandler::operator()(http::ResponseWriter& w, http::Request& r) const {
  const std::string id = r.PathValue("id");
  const std::string userId = mw::UserID(r);

  std::optional<Booking> found = http::OrFailInternal(
      logger::Sprintf("Failed to fetch booking %s for user %s", id.c_str(), userId.c_str()),
      [&]() -> std::optional<Booking> {
        pqxx::result rows = DB->Query(r.Ctx(), kBookingSQL, id, userId);
        if (rows.empty()) return std::nullopt;
        return ReadReturnedBooking(rows[0]);
      });
  if (!found) http::Fail(404, "Booking not found or access denied");
  FillBookingDetail(*DB, r.Ctx(), *found);
  http::WriteJSONValue(w, *found, 200);
}

}  // namespace bookings
