// The booking records' JSON form and the amount rules, without a database.
#include "backend/handlers/bookings/records.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using bookings::Booking;
using bookings::BookingListResponse;
using bookings::BookingService;
using bookings::Payment;
using bookings::UserSummary;

// Fixes the exact JSON text of the booking records and the arithmetic behind their amounts,
// working on values built in memory. Small builders fill records with just the fields a test
// needs, Json turns a record into text, and the result is compared with a literal, so key order,
// omitted keys and number format all count. SetAmountsFromLines has to run before a booking is
// written if its sums are to appear. At dereferences the parse result unchecked, so its argument
// must be valid RFC 3339.
timeutil::Time At(const char* rfc3339) { return *timeutil::ParseRFC3339(rfc3339); }

// Uses a new writer for each record, so no text carries over between calls. The result has no
// closing newline, unlike the body the list route sends.
template <typename T>
std::string Json(const T& record) {
  http::JsonWriter json;
  json.Value(record);
  return json.Take();
}

// Overrides come first, then the service's own values. The two pairs have the same types, so
// swapping them compiles; Line(85, 90, 40, 60) means 85 and 90 replace 40 and 60. The booking id
// stays empty.
BookingService Line(std::optional<double> overridePrice, std::optional<int64_t> overrideMinutes,
                    std::optional<double> price, std::optional<int64_t> minutes) {
  BookingService line;
  line.serviceId = "s1";
  line.overridePrice = overridePrice;
  line.overrideDurationMinutes = overrideMinutes;
  line.price = price;
  line.durationMinutes = minutes;
  return line;
}

// Sets just the two fields the amount tests need. A test that compares a payment's JSON has to
// fill in the ids, types and times itself.
Payment PaymentOf(double amount, const std::string& status) {
  Payment p;
  p.amount = amount;
  p.status = status;
  return p;
}

TEST(BookingJson, MinimalBookingHasOnlyTheAlwaysWrittenKeys) {
  Booking b;
  b.id = "0123456789ab";
  // The offset is written back as given, +01:00, and is not converted to UTC.
  b.startTime = At("2025-07-01T10:00:00+01:00");
  b.status = "pending";
  // A fraction keeps its digits without padding, .25 here, and a time on the whole second has no
  // fraction at all.
  b.createdAt = At("2025-06-01T09:30:00.25Z");
  b.updatedAt = At("2025-06-01T09:30:00Z");
  // Unset optional values, such as notes, user, services and payments, leave no key behind, while
  // false and 0 are written.
  EXPECT_EQ(Json(b),
            R"({"id":"0123456789ab","start_time":"2025-07-01T10:00:00+01:00","status":"pending",)"
            R"("created_at":"2025-06-01T09:30:00.25Z","updated_at":"2025-06-01T09:30:00Z",)"
            R"("deposit_required":false,"deposit_paid":false,"total_amount":0,"amount_paid":0,)"
            R"("amount_due":0,"duration_minutes":0})");
}

TEST(BookingJson, FullBookingWritesEveryKeyInOrder) {
  Booking b;
  b.id = "abcdefabcdef";
  b.startTime = At("2025-07-01T10:00:00Z");
  b.status = "confirmed";
  b.notes = "";  // present though empty: only null is left out
  b.createdAt = At("2025-06-01T09:30:00Z");
  b.updatedAt = At("2025-06-02T09:30:00Z");
  b.createdBy = "u1";
  b.depositRequired = true;
  b.depositAmount = 12.5;
  b.depositPaid = true;
  // This deadline is plain text and is written unchanged, unlike the times, which are formatted.
  b.depositDeadline = "2025-06-29 10:00:00";
  // The user must exist before its id can be set through the arrow. Its other required fields then
  // appear as empty strings, and its optional ones are left out.
  b.user = UserSummary();
  b.user->id = "u1";
  // An override of 0 is written as override_price 0 and makes the line free, so the total is 0
  // despite the service price of 40. The missing duration override leaves 60 minutes in force.
  b.services = {Line(0, std::nullopt, 40, 60)};
  b.payments = {PaymentOf(50, "completed")};
  b.payments[0].id = "p1";
  b.payments[0].paymentType = "deposit";
  b.payments[0].paymentMethod = "in_person_card";
  b.payments[0].createdAt = At("2025-06-03T08:00:00Z");
  b.payments[0].updatedAt = At("2025-06-03T08:00:00Z");
  // Fills the four sums: total 0, paid 50, due 0 - 50 = -50, duration 60. The deposit fields set
  // above come out unchanged.
  bookings::SetAmountsFromLines(b);
  EXPECT_EQ(
      Json(b),
      R"({"id":"abcdefabcdef","start_time":"2025-07-01T10:00:00Z","status":"confirmed",)"
      R"("notes":"","created_at":"2025-06-01T09:30:00Z","updated_at":"2025-06-02T09:30:00Z",)"
      R"("created_by":"u1","deposit_required":true,"deposit_amount":12.5,"deposit_paid":true,)"
      R"("deposit_deadline":"2025-06-29 10:00:00",)"
      R"("user":{"id":"u1","first_name":"","last_name":"","full_name":"","account_role":"",)"
      R"("created_at":""},)"
      R"("services":[{"booking_id":"","service_id":"s1","override_price":0,"price":40,)"
      R"("duration_minutes":60}],)"
      R"("payments":[{"id":"p1","booking_id":"","payment_type":"deposit",)"
      R"("payment_method":"in_person_card","status":"completed","amount":50,)"
      R"("is_vat_applicable":false,"created_at":"2025-06-03T08:00:00Z",)"
      R"("updated_at":"2025-06-03T08:00:00Z"}],)"
      R"("total_amount":0,"amount_paid":50,"amount_due":-50,"duration_minutes":60})");
}

TEST(BookingJson, ServiceLineWithEveryValue) {
  // Designated initialisers must follow the order in which the struct declares its members, so
  // reordering those members stops this from compiling.
  BookingService line{.bookingId = "0123456789ab",
                      .serviceId = "s<1>",
                      .overridePrice = 85,
                      .overrideDurationMinutes = 90,
                      .serviceName = "Brows & Lashes",
                      .serviceDescription = "Tint",
                      .price = 40.25,
                      .durationMinutes = 60};
  EXPECT_EQ(Json(line),
            R"({"booking_id":"0123456789ab","service_id":"s\u003c1\u003e","override_price":85,)"
            R"("override_duration_minutes":90,"service_name":"Brows \u0026 Lashes",)"
            R"("service_description":"Tint","price":40.25,"duration_minutes":60})");
}

TEST(BookingJson, PaymentWithEveryValue) {
  Payment p = PaymentOf(120, "refunded");
  p.id = "p2";
  p.bookingId = "0123456789ab";
  p.paymentType = "full";
  p.paymentMethod = "in_person_card";
  p.vendorCode = "TERM-7";
  // The lowest 32-bit value, written as a subtraction because 2147483648 on its own does not fit a
  // 32-bit int.
  p.invoiceNumber = -2147483647 - 1;
  p.isVatApplicable = true;
  p.vatRate = 0.2;
  p.vatAmount = 20;
  p.netAmount = 100;
  // All nine digits of the fraction must survive, so times may not be cut to micro- or
  // milliseconds.
  p.createdAt = At("2025-06-03T08:00:00.123456789+01:00");
  p.updatedAt = At("2025-06-03T08:00:00+01:00");
  p.createdBy = "admin1";
  EXPECT_EQ(Json(p), R"({"id":"p2","booking_id":"0123456789ab","payment_type":"full",)"
                     R"("payment_method":"in_person_card","vendor_code":"TERM-7",)"
                     R"("invoice_number":-2147483648,"status":"refunded","amount":120,)"
                     R"("is_vat_applicable":true,"vat_rate":0.2,"vat_amount":20,"net_amount":100,)"
                     R"("created_at":"2025-06-03T08:00:00.123456789+01:00",)"
                     R"("updated_at":"2025-06-03T08:00:00+01:00","created_by":"admin1"})");
}

// Stamps of 0 are present because the value is set; only an unset one would be left out. Birth
// date and creation time are plain text here, and the slashes in the picture address are not
// escaped.
TEST(BookingJson, UserSummaryWithEveryValue) {
  UserSummary u{.id = "u1",
                .firstName = "Ada",
                .lastName = "Lovelace",
                .fullName = "Ada Lovelace",
                .email = "ada@example.com",
                .phone = "+447123456789",
                .profilePicUrl = "https://example.com/a.jpg",
                .dateOfBirth = "1990-12-10",
                .accountRole = "verified_email",
                .loyaltyStamps = 0,
                .referralCode = "ADA1",
                .referralCodeUses = 3,
                .createdAt = "2025-01-01T00:00:00Z",
                .notes = "prefers mornings"};
  EXPECT_EQ(Json(u),
            R"({"id":"u1","first_name":"Ada","last_name":"Lovelace","full_name":"Ada Lovelace",)"
            R"("email":"ada@example.com","phone":"+447123456789",)"
            R"("profile_pic_url":"https://example.com/a.jpg","date_of_birth":"1990-12-10",)"
            R"("account_role":"verified_email","loyalty_stamps":0,"referral_code":"ADA1",)"
            R"("referral_code_uses":3,"created_at":"2025-01-01T00:00:00Z",)"
            R"("notes":"prefers mornings"})");
}

TEST(BookingJson, ListResponseWritesNullForAnEmptyPage) {
  BookingListResponse empty;
  empty.page = 1;
  empty.perPage = 10;
  // A response without bookings writes null, not []. Clients of the list route see this same text.
  EXPECT_EQ(Json(empty), R"({"bookings":null,"total":0,"page":1,"perPage":10,"totalPages":0})");

  Booking b;
  b.id = "0123456789ab";
  BookingListResponse one;
  one.bookings = {b};
  one.total = 11;
  one.page = 2;
  one.perPage = 10;
  one.totalPages = 2;
  const std::string json = Json(one);
  // Searching backwards from position 0 can match only at the very start, so this is a prefix
  // test. Only the two ends of the text are compared, because the booking between them has just
  // its id set.
  EXPECT_EQ(json.rfind(R"({"bookings":[{"id":"0123456789ab",)", 0), 0u) << json;
  EXPECT_NE(json.find(R"(}],"total":11,"page":2,"perPage":10,"totalPages":2})"), std::string::npos)
      << json;
}

struct LineCase {
  const char* name;
  BookingService line;
  double price;
  int64_t minutes;
};

// Price and duration each take the override if there is one, then the service's value, then 0. The
// last case keeps 25 and 45 without a service row: these functions do not drop such a line,
// although the list route leaves it out of its sums.
TEST(AmountRules, LinePriceAndDuration) {
  const LineCase cases[] = {
      {"service values", Line(std::nullopt, std::nullopt, 40, 60), 40, 60},
      {"overrides replace", Line(85, 90, 40, 60), 85, 90},
      {"override 0 is a price of 0", Line(0, 0, 40, 60), 0, 0},
      {"no values at all", Line(std::nullopt, std::nullopt, std::nullopt, std::nullopt), 0, 0},
      {"override without service row", Line(25, 45, std::nullopt, std::nullopt), 25, 45},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(bookings::LinePrice(c.line), c.price) << c.name;
    EXPECT_EQ(bookings::LineDurationMinutes(c.line), c.minutes) << c.name;
  }
}

TEST(AmountRules, OnlyExactlyCompletedPaymentsCount) {
  Booking b;
  b.services = {Line(std::nullopt, std::nullopt, 50, 30)};
  // Only the first two count, 20 + 10 = 30, leaving 50 - 30 = 20 due. The status must match
  // exactly, so a capital letter or a trailing blank excludes a payment.
  b.payments = {PaymentOf(20, "completed"), PaymentOf(10, "completed"), PaymentOf(30, "pending"),
                PaymentOf(40, "Completed"), PaymentOf(5, "completed ")};
  bookings::SetAmountsFromLines(b);
  EXPECT_EQ(b.totalAmount, 50);
  EXPECT_EQ(b.amountPaid, 30);
  EXPECT_EQ(b.amountDue, 20);
  EXPECT_EQ(b.durationMinutes, 30);
}

TEST(AmountRules, SumsInReadingOrderWithoutRoundingOrClamping) {
  // With no lines and no payments the sums are 0, not unset.
  Booking none;
  bookings::SetAmountsFromLines(none);
  EXPECT_EQ(none.totalAmount, 0);
  EXPECT_EQ(none.amountDue, 0);
  EXPECT_EQ(none.durationMinutes, 0);

  Booking b;
  b.services = {Line(0.1, 30, std::nullopt, std::nullopt),
                Line(0.2, 90, std::nullopt, std::nullopt),
                Line(std::nullopt, std::nullopt, 49.7, 60)};
  b.payments = {PaymentOf(60, "completed")};
  bookings::SetAmountsFromLines(b);
  // The sum is compared exactly, so the expected value adds the same doubles in the same order.
  // 0.1 + 0.2 is already slightly more than 0.3, and rounding or another order of adding could
  // change the last bits.
  EXPECT_EQ(b.totalAmount, 0.1 + 0.2 + 49.7);
  EXPECT_EQ(b.amountDue, (0.1 + 0.2 + 49.7) - 60);
  // About 50 minus 60 gives roughly -10: an overpaid booking keeps its negative amount due.
  EXPECT_LT(b.amountDue, 0);
  EXPECT_EQ(b.durationMinutes, 180);
}

TEST(AmountRules, TotalPagesRoundsUp) {
  const struct {
    int64_t total, perPage, pages;
  } cases[] = {{0, 10, 0}, {1, 10, 1}, {10, 10, 1}, {11, 10, 2}, {100, 100, 1}, {101, 100, 2}};
  for (const auto& c : cases) {
    EXPECT_EQ(bookings::TotalPages(c.total, c.perPage), c.pages) << c.total << "/" << c.perPage;
  }
}

}  // namespace
