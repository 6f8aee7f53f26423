/*
 * Sends DELETE requests for bookings and checks the reply, the stored rows and the log. A booking
 * without payments is removed outright, while a paid one is kept and takes a cancelled status,
 * which needs a valid reason. Cancelling a confirmed paid booking close to its start adds a
 * notification or a penalty in deposits. Further tests make single database writes fail, or send
 * overlapping requests, to show that each withdrawal happens whole or not at all and that its side
 * effects come once.
 */
#include <gtest/gtest.h>

#include <future>
#include <thread>

#include "tests/bookings_writes/fixtures.h"

namespace {

using namespace bookingswrites;

// The expected bodies are built here as exact text, with the order of keys and the closing
// newline, so a change in either fails the tests.
class DeleteBookingTest : public BookingsTest {
 protected:
  testsupport::Reply withdraw(const std::string& userID, const std::string& bookingID,
                              const std::string& body = "") {
    return send("DELETE", "/api/bookings/" + bookingID, userID, body);
  }
  // The text is inserted without escaping, so it must not contain quotes or backslashes.
  static std::string reason(const std::string& text) { return R"({"reason":")" + text + R"("})"; }
  static std::string removed(const std::string& id) {
    return R"({"id":")" + id + R"(","message":"Booking deleted successfully"})" + "\n";
  }
  static std::string cancelled(const std::string& id, const std::string& status) {
    return R"({"id":")" + id + R"(","message":"Booking cancelled successfully","status":")" +
           status + R"("})" + "\n";
  }
};

TEST_F(DeleteBookingTest, MalformedIdentifierBeforeIdentityBeforeEverythingElse) {
  std::string customer = aCustomer();
  std::string booking = aBooking(customer, "confirmed");
  struct Case {
    // The first row has neither a user nor a well-formed identifier and still gets 404, so the
    // identifier is judged first. Only the last row, with a real booking, gets as far as the 401.
    // Capital letters and a length of 11 count as malformed.
    std::string userID, bookingID;
    int status;
    std::string message;
  } cases[] = {
      {"", "nonexistent-id", 404, "Booking not found"},
      {customer, "nonexistent-id", 404, "Booking not found"},
      {customer, "0123456789AB", 404, "Booking not found"},
      {customer, "0123456789a", 404, "Booking not found"},
      {customer, "", 404, "Booking not found"},
      {"", booking, 401, "Authentication required"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.bookingID);
    auto reply = withdraw(c.userID, c.bookingID, reason("client_cancelled"));
    EXPECT_EQ(reply.status, c.status);
    EXPECT_EQ(reply.body, c.message + "\n");
  }
  EXPECT_EQ(statusOf(booking), "confirmed");
}

TEST_F(DeleteBookingTest, BookingsWithoutPaymentsAreRemoved) {
  std::string cut = aService("Cut", 40, 45);
  // Removing a pending booking leaves no cancelled_booking notification. The other prior statuses
  // leave one each.
  struct Case {
    std::string prior;
    long cancelledNotifications;
  } cases[] = {{"pending", 0}, {"confirmed", 1}, {"completed", 1}, {"no_show", 1}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.prior);
    std::string customer = aCustomer();
    // Six hours ahead is inside the range where a paid confirmed booking would cost a penalty, so
    // the zero deposits checked below show that removal skips that rule.
    std::string booking = aBooking(customer, c.prior, "6 hours");
    scratch().Query({}, "INSERT INTO booking_services (booking_id, service_id) VALUES ($1, $2)",
                    booking, cut);
    // A reason sent along is not read.
    auto reply = withdraw(customer, booking, reason("nonsense"));
    EXPECT_EQ(reply.status, 200);
    EXPECT_EQ(reply.headers.Get("Content-Type"), "application/json");
    EXPECT_EQ(reply.body, removed(booking));
    // An empty status means that the booking's row no longer exists.
    EXPECT_EQ(statusOf(booking), "");
    EXPECT_EQ(serviceLinesOf(customer), 0);
    // The notifications outlive the booking; they keep the customer.
    EXPECT_EQ(notificationsOf(customer, "cancelled_booking"), c.cancelledNotifications);
    EXPECT_EQ(notificationsOf(customer, "late_cancellation"), 0);
    EXPECT_EQ(notificationsOf(customer, "pending_booking"), 1);
    // Looks the notification up by customer, since the booking is gone by now. It must have been
    // acknowledged, not deleted.
    EXPECT_EQ(count("SELECT COUNT(*) FROM admin_notifications WHERE user_id = $1 AND "
                    "reason = 'pending_booking' AND acknowledged_at IS NULL",
                    customer),
              0);
    EXPECT_EQ(depositsRequired(customer), 0);  // no penalty, however close the start
  }
}

// A refused "cancelled_booking" insert: the removal of a pending booking does
// not try it, any other removal fails and rolls back whole.
TEST_F(DeleteBookingTest, RemovalRollsBackWhenItsNotificationFails) {
  std::string customer = aCustomer();
  std::string pending = aBooking(customer, "pending");
  std::string confirmed = aBooking(customer, "confirmed");
  auto refused = Refuse("INSERT", "admin_notifications", "NEW.reason = 'cancelled_booking'");
  CapturedLog log;

  // Succeeds although the refusal is in force, because a pending booking's removal never attempts
  // the refused insert.
  EXPECT_EQ(withdraw(customer, pending).status, 200);

  auto reply = withdraw(customer, confirmed);
  EXPECT_EQ(reply.status, 500);
  EXPECT_EQ(reply.body, "Internal server error\n");
  EXPECT_TRUE(log.Has("Failed to create admin notification for booking " + confirmed + ": "));
  EXPECT_EQ(statusOf(confirmed), "confirmed");
  EXPECT_EQ(openPendingNotifications(confirmed), 1);  // the acknowledgement rolled back too
}

TEST_F(DeleteBookingTest, FailedDeleteHasItsOwnMessage) {
  std::string customer = aCustomer();
  std::string booking = aBooking(customer, "pending");
  // Only the DELETE itself is refused. The acknowledgement had no obstacle, so the notification
  // that is open again at the end shows the rollback.
  auto refused = Refuse("DELETE", "bookings", "true");
  CapturedLog log;
  auto reply = withdraw(customer, booking);
  EXPECT_EQ(reply.status, 500);
  EXPECT_EQ(reply.body, "Failed to delete booking\n");
  EXPECT_TRUE(log.Has("Failed to delete booking " + booking + " for user " + customer + ": "));
  EXPECT_EQ(statusOf(booking), "pending");
  EXPECT_EQ(openPendingNotifications(booking), 1);
}

TEST_F(DeleteBookingTest, PaidBookingsNeedOneOfTheFourReasons) {
  std::string customer = aCustomer();
  // Three hours ahead is within the penalty range, so a bad reason that slipped through would show
  // up as a changed status and added deposits.
  std::string booking = aBooking(customer, "confirmed", "3 hours");
  aCompletedPayment(booking);
  // A body that does not parse, or a reason that is not a string, is an invalid request. A reason
  // that is missing, null or not in the list is an invalid reason, and the comparison minds
  // capitals: "Client_cancelled" is refused.
  struct Case {
    std::string body;
    std::string message;
  } cases[] = {
      {"", "Invalid request"},
      {"not json", "Invalid request"},
      {R"({"reason":5})", "Invalid request"},
      {"{}", "Invalid reason"},
      {R"({"reason":null})", "Invalid reason"},
      {reason("cancelled"), "Invalid reason"},
      {reason("Client_cancelled"), "Invalid reason"},
      {reason("confirmed"), "Invalid reason"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.body);
    auto reply = withdraw(customer, booking, c.body);
    EXPECT_EQ(reply.status, 400);
    EXPECT_EQ(reply.body, c.message + "\n");
  }
  EXPECT_EQ(statusOf(booking), "confirmed");
  EXPECT_EQ(openPendingNotifications(booking), 1);
  EXPECT_EQ(depositsRequired(customer), 0);
}

TEST_F(DeleteBookingTest, OtherCustomersBookingsAreNotFound) {
  std::string owner = aCustomer();
  std::string stranger = aCustomer();
  std::string unpaid = aBooking(owner, "confirmed");
  std::string paid = aBooking(owner, "confirmed", "3 hours");
  aCompletedPayment(paid);

  const std::string notFound = "Booking not found or access denied\n";
  EXPECT_EQ(withdraw(stranger, unpaid).body, notFound);
  EXPECT_EQ(withdraw(stranger, paid, reason("client_cancelled")).body, notFound);
  // For a paid booking the reason is judged before the owner, so a stranger with a bad reason
  // hears about the reason and not that the booking was not found.
  EXPECT_EQ(withdraw(stranger, paid, reason("bogus")).body, "Invalid reason\n");
  EXPECT_EQ(withdraw(owner, "000000000000").body, notFound);
  EXPECT_EQ(statusOf(unpaid), "confirmed");
  EXPECT_EQ(statusOf(paid), "confirmed");
  EXPECT_EQ(depositsRequired(owner), 0);
  EXPECT_EQ(depositsRequired(stranger), 0);
}

// Each row of the cancellation table: a booking with a payment, in a prior
// status, starting some time from now, cancelled with a reason.
TEST_F(DeleteBookingTest, CancellationStateTable) {
  // Only a confirmed booking has side effects. With 24 hours or more left it gets one
  // cancelled_booking notification, and between 12 and 24 hours a late_cancellation as well. Below
  // 12 hours it is stored as no_show with 3 deposits added and no late notification. So 18 hours
  // gives 1, 1, 0 and 6 hours gives 1, 0, 3. A pending booking 2 hours ahead gives 0, 0, 0.
  struct Case {
    std::string prior, startsIn, reason;
    std::string storedStatus;
    long cancelledNotifications, lateNotifications;
    int depositsAdded;
  } cases[] = {
      {"pending", "2 hours", "client_cancelled", "client_cancelled", 0, 0, 0},
      {"completed", "-2 days", "we_cancelled", "we_cancelled", 0, 0, 0},
      {"no_show", "1 hour", "re-schedule", "re-schedule", 0, 0, 0},
      {"confirmed", "5 days", "client_cancelled", "client_cancelled", 1, 0, 0},
      {"confirmed", "24 hours 1 minute", "client_cancelled", "client_cancelled", 1, 0, 0},
      {"confirmed", "18 hours", "re-schedule", "re-schedule", 1, 1, 0},
      {"confirmed", "12 hours 1 minute", "we_cancelled", "we_cancelled", 1, 1, 0},
      {"confirmed", "11 hours 59 minutes", "client_cancelled", "no_show", 1, 0, 3},
      {"confirmed", "6 hours", "client_cancelled", "no_show", 1, 0, 3},
      {"confirmed", "-1 hour", "we_cancelled", "no_show", 1, 0, 3},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.prior + ", starting in " + c.startsIn + ", " + c.reason);
    // Starts with one deposit so that adding can be told from setting: after a penalty the
    // customer must have 1 + 3 = 4.
    std::string customer = aCustomer(1);
    // The start is relative to the moment of insertion and some time passes before the request is
    // judged, so the rows near a threshold keep a minute's distance from it.
    std::string booking = aBooking(customer, c.prior, c.startsIn);
    aCompletedPayment(booking);

    auto reply = withdraw(customer, booking, reason(c.reason));

    EXPECT_EQ(reply.status, 200);
    EXPECT_EQ(reply.body, cancelled(booking, c.reason));  // the reason, even after a penalty
    EXPECT_EQ(statusOf(booking), c.storedStatus);
    EXPECT_EQ(openPendingNotifications(booking), 0);
    EXPECT_EQ(notificationsOf(customer, "cancelled_booking"), c.cancelledNotifications);
    EXPECT_EQ(notificationsOf(customer, "late_cancellation"), c.lateNotifications);
    EXPECT_EQ(depositsRequired(customer), 1 + c.depositsAdded);
    // The comparison is strict, so it fails if the cancellation leaves updated_at as it was at
    // creation.
    EXPECT_TRUE(
        scratch()
            .Query({}, "SELECT updated_at > created_at FROM bookings WHERE id = $1", booking)[0][0]
            .as<bool>());
  }
}

TEST_F(DeleteBookingTest, CancellingAgainSetsTheNewReasonOnly) {
  std::string customer = aCustomer();
  // With 18 hours left the first cancellation writes both notifications. After it the booking is
  // no longer confirmed, so the second one only replaces the status and both counts stay at 1.
  std::string booking = aBooking(customer, "confirmed", "18 hours");
  aCompletedPayment(booking);
  EXPECT_EQ(withdraw(customer, booking, reason("client_cancelled")).status, 200);
  EXPECT_EQ(withdraw(customer, booking, reason("we_cancelled")).status, 200);
  EXPECT_EQ(statusOf(booking), "we_cancelled");
  EXPECT_EQ(notificationsOf(customer, "cancelled_booking"), 1);
  EXPECT_EQ(notificationsOf(customer, "late_cancellation"), 1);
}

TEST_F(DeleteBookingTest, AnyFailureRollsBackTheWholeCancellation) {
  std::string customer = aCustomer();
  std::string booking = aBooking(customer, "confirmed", "6 hours");
  aCompletedPayment(booking);
  {
    // The refusal lasts until the end of the block, so each block tests one failing write and the
    // final request meets none.
    auto refused = Refuse("INSERT", "admin_notifications", "NEW.reason = 'cancelled_booking'");
    auto reply = withdraw(customer, booking, reason("client_cancelled"));
    EXPECT_EQ(reply.status, 500);
    EXPECT_EQ(reply.body, "Internal server error\n");
  }
  {
    // The deposits are stored on the user, so refusing updates of users breaks the penalty step.
    auto refused = Refuse("UPDATE", "users", "true");
    CapturedLog log;
    EXPECT_EQ(withdraw(customer, booking, reason("client_cancelled")).status, 500);
    EXPECT_TRUE(log.Has("Failed to apply late cancellation to booking " + booking + ": "));
  }
  EXPECT_EQ(statusOf(booking), "confirmed");
  EXPECT_EQ(depositsRequired(customer), 0);
  EXPECT_EQ(openPendingNotifications(booking), 1);
  EXPECT_EQ(notificationsOf(customer, "cancelled_booking"), 0);

  // The same request now goes through with the full penalty, which shows that the failed attempts
  // left the booking confirmed and counted no deposits.
  EXPECT_EQ(withdraw(customer, booking, reason("client_cancelled")).status, 200);
  EXPECT_EQ(depositsRequired(customer), 3);
}

// Overlapping cancellations of one confirmed booking take turns on its row, so
// the penalty and the notifications come once.
TEST_F(DeleteBookingTest, OverlappingCancellationsPenaliseOnce) {
  constexpr int kRequests = 8;
  std::string customer = aCustomer();
  std::string booking = aBooking(customer, "confirmed", "6 hours");
  aCompletedPayment(booking);
  // Each change of status holds the row a while: the others arrive meanwhile.
  auto slow = Slow("UPDATE", "bookings", "NEW.status IS DISTINCT FROM OLD.status");

  // The threads wait on one shared future and are released together, so that the requests really
  // overlap.
  std::promise<void> go;
  std::shared_future<void> start = go.get_future().share();
  std::vector<std::future<int>> statuses;
  for (int i = 0; i < kRequests; ++i) {
    // The async policy gives each request its own thread. A deferred one would not run until
    // get(), one after the other and without any overlap.
    statuses.push_back(std::async(std::launch::async, [&] {
      start.wait();
      return withdraw(customer, booking, reason("client_cancelled")).status;
    }));
  }
  go.set_value();
  // Every request succeeds: those that come after the first find a booking that is no longer
  // confirmed and only set the reason.
  for (auto& status : statuses) EXPECT_EQ(status.get(), 200);

  // One penalty of 3. If each of the eight requests had seen the booking as confirmed, it would
  // have been 24.
  EXPECT_EQ(depositsRequired(customer), 3);
  EXPECT_EQ(notificationsOf(customer, "cancelled_booking"), 1);
  EXPECT_EQ(notificationsOf(customer, "late_cancellation"), 0);
}

TEST_F(DeleteBookingTest, OverlappingRemovalsRemoveOnce) {
  constexpr int kRequests = 8;
  std::string customer = aCustomer();
  std::string booking = aBooking(customer, "confirmed");
  std::promise<void> go;
  std::shared_future<void> start = go.get_future().share();
  std::vector<std::future<std::string>> bodies;
  for (int i = 0; i < kRequests; ++i) {
    bodies.push_back(std::async(std::launch::async, [&] {
      start.wait();
      return withdraw(customer, booking).body;
    }));
  }
  go.set_value();
  int removals = 0, notFound = 0;
  for (auto& body : bodies) {
    // A future gives its value only once, so the body is kept for both comparisons.
    std::string b = body.get();
    if (b == removed(booking)) ++removals;
    if (b == "Booking not found or access denied\n") ++notFound;
  }
  EXPECT_EQ(removals, 1);
  // The seven requests that lose find no row any more and get the same answer as for a booking
  // that never existed.
  EXPECT_EQ(notFound, kRequests - 1);
  EXPECT_EQ(statusOf(booking), "");
}

}  // namespace
