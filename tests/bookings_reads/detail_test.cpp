// GET /api/bookings/{id} against the real database.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "tests/bookings_reads/fixtures.h"

namespace {

using bookingsreads::Text;
using Json = nlohmann::ordered_json;

class BookingDetailTest : public bookingsreads::BookingsReadTest {
 protected:
  // The 200 reply's body, parsed with its key order kept.
  Json detail(const std::string& bookingId, const std::string& userId) {
    auto reply = Get("/api/bookings/" + bookingId, userId);
    EXPECT_EQ(reply.status, 200) << reply.body;
    // Checked on each call, so every test that reads a booking through this helper also checks the
    // content type.
    EXPECT_EQ(reply.headers.Get("Content-Type"), "application/json");
    return Json::parse(reply.body);
  }
  // Gives the keys in the order of the reply. This works only because Json is ordered_json; the
  // default json type sorts its keys and would hide a change of order.
  static std::vector<std::string> keysOf(const Json& object) {
    std::vector<std::string> keys;
    for (const auto& item : object.items()) keys.push_back(item.key());
    return keys;
  }
  // Sets known times directly in the database so that a whole reply can be compared. created_at
  // has half a second, to show that the fraction reaches the reply.
  void fixTimes(const std::string& bookingId) {
    Scratch().Query({},
                    "UPDATE bookings SET created_at = '2025-06-01 08:00:00.5+00', "
                    "updated_at = '2025-06-02 08:00:00+00' WHERE id = $1",
                    bookingId);
  }
};

using Keys = std::vector<std::string>;

TEST_F(BookingDetailTest, OneLineWithoutPaymentsWholeReply) {
  const std::string owner = aCustomer();
  const std::string booking = aBooking(owner, "2025-07-01 09:00:00+00");
  fixTimes(booking);
  const std::string cut = aService("Cut & <style>", "45.5", "60", std::string("Wash and cut"));
  aLine(booking, cut);

  auto reply = Get("/api/bookings/" + booking, owner);
  EXPECT_EQ(reply.status, 200);
  EXPECT_EQ(reply.headers.Get("Content-Type"), "application/json");
  // Compared as text, which fixes what a parsed comparison would miss: the order of the keys, the
  // escapes, the form of numbers such as 45.5 and the final line break. The line has no override
  // keys, as none were booked.
  EXPECT_EQ(reply.body,
            R"({"id":")" + booking + R"(","start_time":")" + localTime("2025-07-01T09:00:00Z") +
                R"(","status":"pending","created_at":")" + localTime("2025-06-01T08:00:00.5Z") +
                R"(","updated_at":")" + localTime("2025-06-02T08:00:00Z") +
                R"(","deposit_required":false,"deposit_paid":false,)"
                R"("user":{"id":")" +
                owner +
                R"(","first_name":"","last_name":"","full_name":"","account_role":"",)"
                R"("created_at":""},"services":[{"booking_id":"","service_id":")" +
                cut +
                R"(","service_name":"Cut \u0026 \u003cstyle\u003e",)"
                R"("service_description":"Wash and cut","price":45.5,"duration_minutes":60}],)"
                R"("total_amount":45.5,"amount_paid":0,"amount_due":45.5,"duration_minutes":60})"
                "\n");
}

TEST_F(BookingDetailTest, NoLinesNoPaymentsAndOptionalColumns) {
  const std::string owner = aCustomer();
  // Made with the fixture's defaults, without notes or creator; the second booking has both.
  const std::string bare = aBooking(owner, "2025-07-01 09:00:00+00");
  const std::string full =
      aBooking(owner, "2025-07-01 09:00:00+00", "confirmed", std::string("Side fringe"), owner);

  Json b = detail(bare, owner);
  // Absent values have no key at all: no "notes" or "created_by", and no "services" or "payments"
  // in place of empty lists. The amounts and the duration are still written.
  EXPECT_EQ(keysOf(b), (Keys{"id", "start_time", "status", "created_at", "updated_at",
                             "deposit_required", "deposit_paid", "user", "total_amount",
                             "amount_paid", "amount_due", "duration_minutes"}));
  EXPECT_EQ(b["total_amount"], 0);
  // No default length here, unlike the calendar export, which gives such a booking 60 minutes.
  EXPECT_EQ(b["duration_minutes"], 0);

  Json f = detail(full, owner);
  EXPECT_EQ(keysOf(f), (Keys{"id", "start_time", "status", "notes", "created_at", "updated_at",
                             "created_by", "deposit_required", "deposit_paid", "user",
                             "total_amount", "amount_paid", "amount_due", "duration_minutes"}));
  EXPECT_EQ(f["notes"], "Side fringe");
  EXPECT_EQ(f["created_by"], owner);
  EXPECT_EQ(f["status"], "confirmed");
}

TEST_F(BookingDetailTest, LinesAndPaymentsMakeTheAmounts) {
  const std::string owner = aCustomer();
  const std::string booking = aBooking(owner, "2025-07-01 09:00:00+00");
  // Booked out of name order; one line's service row goes missing.
  const std::string nails = aService("Nails", std::nullopt, std::nullopt);
  // By name this would sort first. Once its row is gone it has no name and is expected last.
  const std::string gone = aService("Aardvark", "99", "99");
  const std::string cut = aService("Cut", "30", "60");
  const std::string brows = aService("Brows", "40", "60");
  aLine(booking, nails);                                       // no price, no duration: 0, 0
  aLine(booking, gone, std::string("25"), std::string("45"));  // counts its overrides
  aLine(booking, cut, std::nullopt, std::string("90"));        // 30, 90
  // An override of 0 is not the same as none: the line costs 0 and not the listed 40.
  aLine(booking, brows, std::string("0"));                     // override 0: 0, 60
  // Has to follow the booking of the line, which needs the service to exist.
  removeServiceRow(gone);
  // Booked before p1 although dated a day later, so the reply must sort by created_at and not by
  // the order of insertion.
  const std::string p2 =
      aPayment(booking, "60", "completed", "2025-06-02 10:00:00+00", std::string("0.2"));
  const std::string p1 = aPayment(booking, "100", "pending", "2025-06-01 10:00:00+00");
  const std::string p3 = aPayment(booking, "20", "completed", "2025-06-03 10:00:00+00");
  const std::string p4 = aPayment(booking, "5", "refunded", "2025-06-04 10:00:00+00");

  Json b = detail(booking, owner);
  ASSERT_EQ(b["services"].size(), 4u);
  const Json& s = b["services"];
  EXPECT_EQ(s[0]["service_name"], "Brows");
  // The 0 is written out and not dropped as an empty value.
  EXPECT_EQ(s[0]["override_price"], 0);
  EXPECT_EQ(s[1]["service_name"], "Cut");
  EXPECT_EQ(s[1]["override_duration_minutes"], 90);
  // Without a price, a duration or overrides, the line carries none of those keys, yet it still
  // counts as 0 in the sums.
  EXPECT_EQ(keysOf(s[2]), (Keys{"booking_id", "service_id", "service_name"}));
  EXPECT_EQ(s[2]["service_name"], "Nails");
  // Only the overrides are left; the 99 and 99 of the removed service must not show up.
  EXPECT_EQ(s[3], Json::parse(R"({"booking_id":"","service_id":")" + gone +
                              R"(","override_price":25,"override_duration_minutes":45})"));

  ASSERT_EQ(b["payments"].size(), 4u);
  const Json& p = b["payments"];
  EXPECT_EQ(p[0]["id"], p1);
  EXPECT_EQ(p[1]["id"], p2);
  EXPECT_EQ(p[2]["id"], p3);
  EXPECT_EQ(p[3]["id"], p4);
  // The list has no "vat_rate", because this payment was made without one; the next payment has
  // 0.2.
  EXPECT_EQ(keysOf(p[0]), (Keys{"id", "booking_id", "payment_type", "payment_method", "status",
                                "amount", "is_vat_applicable", "created_at", "updated_at"}));
  EXPECT_EQ(p[0]["booking_id"], "");
  EXPECT_EQ(p[0]["created_at"], localTime("2025-06-01T10:00:00Z"));
  EXPECT_EQ(p[1]["vat_rate"], 0.2);

  EXPECT_EQ(b["total_amount"], 55);  // 0 + 25 + 30 + 0
  EXPECT_EQ(b["amount_paid"], 80);   // 60 + 20; pending and refunded count for nothing
  // 55 - 80: an overpaid booking shows a negative amount and is not held at 0.
  EXPECT_EQ(b["amount_due"], -25);
  EXPECT_EQ(b["duration_minutes"], 195);  // 60 + 45 + 90 + 0
}

TEST_F(BookingDetailTest, ChecksIdentifierThenCallerThenOwner) {
  const std::string owner = aCustomer();
  const std::string stranger = aCustomer();
  const std::string booking = aBooking(owner, "2025-07-01 09:00:00+00");
  // The two messages show which check refused. "Booking not found" comes from the form of the id,
  // before the caller is looked at: upper-case letters and a trailing line break (%0A) both fail
  // there. "or access denied" comes after the lookup and is the same for a stranger's request and
  // for an id with no booking, so the two cannot be told apart.
  ExpectReplies({
      {"/api/bookings/nonexistent-id", std::nullopt, 404, "Booking not found\n"},
      {"/api/bookings/nonexistent-id", owner, 404, "Booking not found\n"},
      {"/api/bookings/", owner, 404, "Booking not found\n"},
      {"/api/bookings/", std::nullopt, 404, "Booking not found\n"},
      {"/api/bookings/ABCDEF012345", owner, 404, "Booking not found\n"},
      {"/api/bookings/" + booking + "%0A", owner, 404, "Booking not found\n"},
      {"/api/bookings/" + booking, std::nullopt, 401, "Authentication required\n"},
      {"/api/bookings/" + booking, stranger, 404, "Booking not found or access denied\n"},
      {"/api/bookings/0123456789ab", owner, 404, "Booking not found or access denied\n"},
      {"/api/bookings/" + booking, owner, 200, nullptr},
  });
}

}  // namespace
