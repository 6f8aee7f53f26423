#pragma once
// Fixture rows and an in-process bookings server for the tests of the read routes.
#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "backend/handlers/bookings/bookings.h"
#include "backend/timeutil/time.h"
#include "tests/support/routes.h"

namespace bookingsreads {

using Text = std::optional<std::string>;

// One request and the reply it must get; a null body is not compared.
struct ReplyCase {
  std::string target;
  Text caller;
  int status;
  const char* body;
};

class BookingsReadTest : public testsupport::RoutesTest {
 protected:
  BookingsReadTest() : RoutesTest(testsupport::BookingsRoutes) {}

  // GET as the user (no Authorization header when userId is nullopt).
  testsupport::Reply Get(const std::string& target, const Text& userId) {
    if (!userId) return server_->Send("GET", target);
    return server_->Send("GET", target,
                         {{"Authorization", testsupport::BearerFor(*userId, "verified_email")}});
  }

  // Every case's status, and its plain-text error body where one is given.
  void ExpectReplies(const std::vector<ReplyCase>& cases) {
    for (const auto& c : cases) {
      auto reply = Get(c.target, c.caller);
      EXPECT_EQ(reply.status, c.status) << c.target << " as " << c.caller.value_or("nobody");
      if (!c.body) continue;
      EXPECT_EQ(reply.body, c.body) << c.target;
      EXPECT_EQ(reply.headers.Get("Content-Type"), "text/plain; charset=utf-8") << c.target;
    }
  }

  std::string aCustomer() {
    return Scratch()
        .Query({}, "INSERT INTO users (account_role) VALUES ('verified_email') RETURNING id")[0][0]
        .as<std::string>();
  }

  // price and minutes as SQL text ("40", "12.5"); nullopt stores NULL.
  std::string aService(const Text& name, const Text& price, const Text& minutes,
                       const Text& description = std::nullopt) {
    return Scratch()
        .Query({},
               "INSERT INTO services (name, description, price, duration_minutes) "
               "VALUES ($1, $2, $3::numeric, $4::integer) RETURNING id",
               c(name), c(description), c(price), c(minutes))[0][0]
        .as<std::string>();
  }

  // startTime as timestamptz text ("2025-07-01 09:00:00+00").
  std::string aBooking(const std::string& userId, const std::string& startTime,
                       const std::string& status = "pending", const Text& notes = std::nullopt,
                       const Text& createdBy = std::nullopt) {
    return Scratch()
        .Query({},
               "INSERT INTO bookings (user_id, start_time, status, notes, created_by) "
               "VALUES ($1, $2::timestamptz, $3::booking_status, $4, $5) RETURNING id",
               userId, startTime, status, c(notes), c(createdBy))[0][0]
        .as<std::string>();
  }

  void aLine(const std::string& bookingId, const std::string& serviceId,
             const Text& overridePrice = std::nullopt, const Text& overrideMinutes = std::nullopt) {
    Scratch().Query({},
                    "INSERT INTO booking_services (booking_id, service_id, override_price, "
                    "override_duration_minutes) VALUES ($1, $2, $3::numeric, $4::integer)",
                    bookingId, serviceId, c(overridePrice), c(overrideMinutes));
  }

  std::string aPayment(const std::string& bookingId, const std::string& amount,
                       const std::string& status, const std::string& createdAt,
                       const Text& vatRate = std::nullopt) {
    return Scratch()
        .Query({},
               "INSERT INTO payments (booking_id, payment_type, payment_method, status, amount, "
               "vat_rate, created_at, updated_at) VALUES ($1, 'full', 'in_person_card', "
               "$2::payment_status, $3::numeric, $4::numeric, $5::timestamptz, $5::timestamptz) "
               "RETURNING id",
               bookingId, status, amount, c(vatRate), createdAt)[0][0]
        .as<std::string>();
  }

  // Deletes a service that lines still name, as a service row lost outside these programs
  // would leave them; new lines are checked against services again afterwards.
  void removeServiceRow(const std::string& serviceId) {
    Scratch().Transaction({}, [&](db::Tx& tx) {
      tx.Exec(
          "ALTER TABLE booking_services DROP CONSTRAINT IF EXISTS "
          "booking_services_service_id_fkey");
      tx.Exec("DELETE FROM services WHERE id = $1", serviceId);
      tx.Exec(
          "ALTER TABLE booking_services ADD CONSTRAINT booking_services_service_id_fkey "
          "FOREIGN KEY (service_id) REFERENCES services (id) NOT VALID");
      tx.Commit();
    });
  }

  // A stored instant as the programs write it: RFC 3339 in the process's local zone.
  static std::string localTime(const std::string& rfc3339) {
    return timeutil::FormatRFC3339(timeutil::InLocalZone(timeutil::ParseRFC3339(rfc3339)->instant));
  }

 private:
  static const char* c(const Text& value) { return value ? value->c_str() : nullptr; }
};

}  // namespace bookingsreads
