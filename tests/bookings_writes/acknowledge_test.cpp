/*
 * Checks how acknowledging a booking's pending notifications behaves inside a transaction that the
 * caller owns. The tests write notifications straight to the scratch database, run the
 * acknowledgement in a transaction and read the rows back. The change lasts only if the caller
 * commits, and a failing statement surfaces as an HTTP error that carries its own log line.
 */
#include <gtest/gtest.h>

#include "backend/handlers/bookings/store/bookings_store.h"
#include "backend/handlers/notifications/notifications.h"
#include "backend/http/status_error.h"
#include "tests/bookings_writes/fixtures.h"

namespace {

using namespace bookingswrites;

class AcknowledgeTest : public testsupport::DatabaseTest {};

void addNotification(const std::string& reason, const std::string& bookingID,
                     const std::string& userID, const std::string& acknowledgedAt = "") {
  // NULLIF turns the default empty string into NULL, which is what marks a notification as open.
  scratch().Query({},
                  "INSERT INTO admin_notifications (reason, booking_id, user_id, acknowledged_at) "
                  "VALUES ($1, $2, $3, NULLIF($4, '')::timestamptz)",
                  reason, bookingID, userID, acknowledgedAt);
}

// reason and acknowledged_at (UTC text, "" while open) of every notification, oldest first.
std::vector<std::pair<std::string, std::string>> notificationsFor(const std::string& bookingID) {
  std::vector<std::pair<std::string, std::string>> out;
  // Ordered by id, so the notification that aBooking creates comes first and the added ones follow
  // in the order of their calls. Microseconds are kept so that two times can be compared exactly.
  for (const auto& row :
       scratch().Query({},
                       "SELECT reason, COALESCE(to_char(acknowledged_at AT TIME ZONE 'UTC', "
                       "'YYYY-MM-DD HH24:MI:SS.US'), '') FROM admin_notifications "
                       "WHERE booking_id = $1 ORDER BY id",
                       bookingID)) {
    out.emplace_back(row[0].as<std::string>(), row[1].as<std::string>());
  }
  return out;
}

// The commit is explicit: without it the acknowledgement is undone when the transaction ends, as
// the rollback test shows.
void acknowledgeAndCommit(const std::string& bookingID) {
  scratch().Transaction({}, [&](db::Tx& tx) {
    notifications::AcknowledgePendingBookingNotification(tx, bookingID);
    tx.Commit();
  });
}

TEST_F(AcknowledgeTest, AcknowledgesEveryOpenPendingNotificationOfTheBookingOnly) {
  std::string customer = aCustomer();
  std::string booking = aBooking(customer, "pending");  // one open pending_booking
  std::string other = aBooking(customer, "pending");
  addNotification("pending_booking", booking, customer);
  addNotification("pending_booking", booking, customer, "2024-01-02 03:04:05+00");
  addNotification("cancelled_booking", booking, customer);
  addNotification("late_cancellation", booking, customer);

  EXPECT_NO_THROW(acknowledgeAndCommit(booking));

  auto rows = notificationsFor(booking);
  // One from the fixture and four added above. Rows 0 and 1 were open and pending, row 2 was
  // already acknowledged, and rows 3 and 4 have other reasons.
  ASSERT_EQ(rows.size(), 5u);
  EXPECT_NE(rows[0].second, "");  // the fixture's
  EXPECT_NE(rows[1].second, "");
  EXPECT_EQ(rows[2].second, "2024-01-02 03:04:05.000000");  // kept
  EXPECT_EQ(rows[3], std::make_pair(std::string("cancelled_booking"), std::string()));
  EXPECT_EQ(rows[4], std::make_pair(std::string("late_cancellation"), std::string()));
  EXPECT_EQ(rows[0].second, rows[1].second);  // NOW() of the one transaction
  EXPECT_EQ(openPendingNotifications(other), 1);
}

TEST_F(AcknowledgeTest, NothingOpenIsSuccess) {
  std::string customer = aCustomer();
  std::string booking = aBooking(customer, "pending");
  EXPECT_NO_THROW(acknowledgeAndCommit(booking));
  // The second call finds nothing open, and comparing the times as well shows that it does not
  // stamp the first acknowledgement anew.
  auto once = notificationsFor(booking);
  EXPECT_NO_THROW(acknowledgeAndCommit(booking));
  EXPECT_EQ(notificationsFor(booking), once);
  // An identifier that no booking here has matches no rows, and that is not an error either.
  EXPECT_NO_THROW(acknowledgeAndCommit("000000000000"));
}

TEST_F(AcknowledgeTest, RollbackLeavesTheNotificationOpen) {
  std::string customer = aCustomer();
  std::string booking = aBooking(customer, "pending");
  // The callback returns without Commit, so the whole transaction is rolled back.
  scratch().Transaction({}, [&](db::Tx& tx) {
    EXPECT_NO_THROW(notifications::AcknowledgePendingBookingNotification(tx, booking));
    // Seen inside the transaction, gone with it.
    EXPECT_EQ(tx.Exec("SELECT COUNT(*) FROM admin_notifications WHERE booking_id = $1 "
                      "AND acknowledged_at IS NULL",
                      booking)[0][0]
                  .as<long>(),
              0);
  });
  EXPECT_EQ(openPendingNotifications(booking), 1);
}

TEST_F(AcknowledgeTest, FailingStatementEndsTheRequestWithItsLogLine) {
  std::string customer = aCustomer();
  std::string booking = aBooking(customer, "pending");
  auto refused = Refuse("UPDATE", "admin_notifications", "NEW.acknowledged_at IS NOT NULL");
  // Filled inside the callback and examined after it, once the transaction is over.
  std::optional<http::StatusError> error;
  scratch().Transaction({}, [&](db::Tx& tx) {
    try {
      bookings::store::AcknowledgePending(tx, booking);
    } catch (const http::StatusError& e) {
      error = e;
    }
  });
  ASSERT_TRUE(error) << "a refused acknowledgement must end the request";
  EXPECT_EQ(error->status, 500);
  EXPECT_STREQ(error->what(), "Internal server error");
  const std::string expected = "Failed to acknowledge pending booking notification for " + booking +
                               ": ERROR:  refused by the test";
  // rfind from position 0 finds only a match at the very start, so this is a prefix test. Whatever
  // the database adds after its message is left open.
  EXPECT_EQ(error->logLine.rfind(expected, 0), 0u) << error->logLine;
  EXPECT_EQ(openPendingNotifications(booking), 1);
}

}  // namespace
