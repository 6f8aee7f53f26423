#pragma once
// Fixture rows for the booking write tests, named for what they make, and the
// reads that check what a request left in the database.
#include <gtest/gtest.h>

#include <memory>
#include <nlohmann/json.hpp>
#include <string>
#include <thread>
#include <vector>

#include "backend/handlers/bookings/bookings.h"
#include "tests/support/database.h"
#include "tests/support/http.h"
#include "tests/support/log.h"
#include "tests/support/routes.h"

namespace bookingswrites {

inline db::ConnectionPool& scratch() { return testsupport::DatabaseTest::Scratch(); }

inline std::string aCustomer(int depositsRequired = 0) {
  return scratch()
      .Query(
          {},
          "INSERT INTO users (n_first_name, n_last_name, email, account_role, deposits_required) "
          "VALUES ('Ada', 'Lovelace', gen_random_uuid()::text || '@example.com', "
          "'verified_email', $1) RETURNING id",
          depositsRequired)[0][0]
      .as<std::string>();
}

inline std::string aService(const std::string& name, double price, int minutes) {
  return scratch()
      .Query({},
             "INSERT INTO services (name, description, price, duration_minutes) "
             "VALUES ($1, 'about ' || $1, $2, $3) RETURNING id",
             name, price, minutes)[0][0]
      .as<std::string>();
}

// A booking of the customer in the given status, starting the given interval
// ("6 hours", "-1 hour") from the database's now, with its open
// "pending_booking" notification as a creation leaves it.
inline std::string aBooking(const std::string& userID, const std::string& status,
                            const std::string& startsIn = "5 days") {
  std::string id = scratch()
                       .Query({},
                              "INSERT INTO bookings (user_id, start_time, status, created_by) "
                              "VALUES ($1, NOW() + $2::interval, $3, $1) RETURNING id",
                              userID, startsIn, status)[0][0]
                       .as<std::string>();
  scratch().Query({},
                  "INSERT INTO admin_notifications (reason, booking_id, user_id) "
                  "VALUES ('pending_booking', $1, $2)",
                  id, userID);
  return id;
}

inline void aCompletedPayment(const std::string& bookingID, double amount = 20) {
  scratch().Query({},
                  "INSERT INTO payments (booking_id, payment_type, payment_method, status, amount) "
                  "VALUES ($1, 'deposit', 'in_person_card', 'completed', $2)",
                  bookingID, amount);
}

inline long count(const std::string& sql, const std::string& arg) {
  return scratch().Query({}, sql, arg)[0][0].as<long>();
}

inline long bookingsOf(const std::string& userID) {
  return count("SELECT COUNT(*) FROM bookings WHERE user_id = $1", userID);
}

inline long serviceLinesOf(const std::string& userID) {
  return count(
      "SELECT COUNT(*) FROM booking_services bs JOIN bookings b ON b.id = bs.booking_id "
      "WHERE b.user_id = $1",
      userID);
}

inline long notificationsOf(const std::string& userID, const std::string& reason) {
  return scratch()
      .Query({}, "SELECT COUNT(*) FROM admin_notifications WHERE user_id = $1 AND reason = $2",
             userID, reason)[0][0]
      .as<long>();
}

inline long openPendingNotifications(const std::string& bookingID) {
  return count(
      "SELECT COUNT(*) FROM admin_notifications "
      "WHERE booking_id = $1 AND reason = 'pending_booking' AND acknowledged_at IS NULL",
      bookingID);
}

inline int depositsRequired(const std::string& userID) {
  return scratch()
      .Query({}, "SELECT deposits_required FROM users WHERE id = $1", userID)[0][0]
      .as<int>();
}

// The stored status, or "" when the booking is gone.
inline std::string statusOf(const std::string& bookingID) {
  auto rows = scratch().Query({}, "SELECT status FROM bookings WHERE id = $1", bookingID);
  return rows.empty() ? "" : rows[0][0].as<std::string>();
}

// While alive, a trigger runs body (PL/pgSQL) for each row that the statements
// of one kind (INSERT, UPDATE, DELETE) touch on a table, where the condition
// holds: before the row is changed, or, atCommit, when the transaction that
// changed it commits.
class TestTrigger {
 public:
  TestTrigger(const std::string& event, const std::string& table, const std::string& condition,
              const std::string& body, bool atCommit = false)
      : table_(table) {
    scratch().Query({}, "CREATE FUNCTION in_test() RETURNS trigger LANGUAGE plpgsql AS $$ BEGIN " +
                            body + " END $$");
    std::string when = atCommit
                           ? "AFTER " + event + " ON " + table + " DEFERRABLE INITIALLY DEFERRED"
                           : "BEFORE " + event + " ON " + table;
    scratch().Query({}, std::string("CREATE ") + (atCommit ? "CONSTRAINT " : "") +
                            "TRIGGER in_test " + when + " FOR EACH ROW WHEN (" + condition +
                            ") EXECUTE FUNCTION in_test()");
  }
  ~TestTrigger() {
    scratch().Query({}, "DROP TRIGGER IF EXISTS in_test ON " + table_);
    scratch().Query({}, "DROP FUNCTION IF EXISTS in_test()");
  }
  TestTrigger(const TestTrigger&) = delete;
  TestTrigger& operator=(const TestTrigger&) = delete;

 private:
  std::string table_;
};

// The database refuses such statements, as a failure in the middle of a request would.
inline TestTrigger Refuse(const std::string& event, const std::string& table,
                          const std::string& condition) {
  return TestTrigger(event, table, condition, "RAISE EXCEPTION 'refused by the test';");
}

// Such statements hold the rows they change a tenth of a second longer, so
// that requests overlap.
inline TestTrigger Slow(const std::string& event, const std::string& table,
                        const std::string& condition) {
  return TestTrigger(event, table, condition, "PERFORM pg_sleep(0.1); RETURN NEW;");
}

// A transaction that ran such statements waits the given seconds when it
// commits, after everything else it does, so that concurrent requests that
// don't wait for each other all get that far before any of them commits.
inline TestTrigger HoldCommit(const std::string& event, const std::string& table, double seconds) {
  return TestTrigger(event, table, "true",
                     "PERFORM pg_sleep(" + std::to_string(seconds) + "); RETURN NULL;", true);
}

using testsupport::CapturedLog;
using Headers = std::vector<std::pair<std::string, std::string>>;

// The headers of a request as the given customer ("" sends no token), then more.
inline Headers headersFor(const std::string& userID, const std::string& body, Headers more = {}) {
  Headers headers;
  if (!userID.empty()) {
    headers.emplace_back("Authorization", testsupport::BearerFor(userID, "verified_email"));
  }
  if (!body.empty()) headers.emplace_back("Content-Type", "application/json");
  headers.insert(headers.end(), more.begin(), more.end());
  return headers;
}

// A request as the given customer ("" sends no token).
inline testsupport::Reply sendTo(const testsupport::TestServer& server, const std::string& method,
                                 const std::string& target, const std::string& userID,
                                 const std::string& body = "", Headers more = {}) {
  return server.Send(method, target, headersFor(userID, body, std::move(more)), body);
}

// A bookings server on the scratch database.
class BookingsTest : public testsupport::RoutesTest {
 protected:
  BookingsTest() : RoutesTest(testsupport::BookingsRoutes) {}

  testsupport::Reply send(const std::string& method, const std::string& target,
                          const std::string& userID, const std::string& body = "",
                          Headers more = {}) {
    return sendTo(*server_, method, target, userID, body, std::move(more));
  }
};

// One more instance of the bookings program, as on another machine: its own
// connection pool on the scratch database, its own routes and settings.
class BookingsInstance {
 public:
  explicit BookingsInstance(bookings::WriteSettings settings, int poolSize = 16) {
    bookings::Deps deps = testsupport::BookingsDeps();
    db::PoolOptions options;
    options.connectionString = db::ScratchConnectionString();
    options.size = poolSize;
    deps.DB = std::make_shared<db::ConnectionPool>(options);
    // Every connection opened now, so that requests sent together run together
    // rather than one connection set-up apart.
    std::vector<std::thread> openers;
    for (int i = 0; i < poolSize; ++i) {
      openers.emplace_back([&] { deps.DB->Query({}, "SELECT pg_sleep(0.2)"); });
    }
    for (auto& opener : openers) opener.join();
    deps.writes = settings;
    bookings::RegisterRoutes(router_, deps);
    server_ = std::make_unique<testsupport::TestServer>(router_);
  }
  const testsupport::TestServer& server() const { return *server_; }

 private:
  http::Router router_;
  std::unique_ptr<testsupport::TestServer> server_;
};

// A start time the given interval from now, as RFC 3339 text, to the
// microsecond that the database keeps.
inline std::string startIn(std::chrono::nanoseconds interval) {
  auto at =
      std::chrono::floor<std::chrono::microseconds>(std::chrono::system_clock::now() + interval);
  return timeutil::FormatForPostgres(at);
}

}  // namespace bookingswrites
