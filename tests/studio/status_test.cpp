/*
 * These tests send status changes to a running server over HTTP and then check three things: the
 * reply, the booking's stored status and its open notifications. The first test fixes the whole
 * transition table, and the later ones cover the reply body, the acknowledging of notifications,
 * rollback, faulty input and two changes at once. Each test makes its own customer and bookings
 * through the fixture, so none depends on rows left by another.
 */
#include <gtest/gtest.h>

#include <future>
#include <set>

#include "tests/studio/fixtures.h"

namespace {

using namespace studio;

// The status table test tries each of these against each, itself included, which makes 7 x 7 = 49
// pairs. A status added here changes that number, and the count at the end of that test has to
// change with it.
const std::vector<std::string> kStatuses = {"pending",          "confirmed",    "completed",
                                            "client_cancelled", "we_cancelled", "re-schedule",
                                            "no_show"};

class StudioStatusTest : public StudioTest {
 protected:
  // Sends the change as the given caller, so a test can act as more than one administrator. The
  // status goes into the JSON body unchecked, which leaves the judging to the server.
  testsupport::Reply change(const Caller& caller, const std::string& booking,
                            const std::string& status) {
    return sendAs(*server_, caller, "PUT", "/api/admin/bookings/" + booking + "/status",
                  json{{"status", status}}.dump());
  }
};

TEST_F(StudioStatusTest, AllowsExactlyTheTransitionsOfTheTable) {
  // Pairs are {from, to}. No pair starts from completed, client_cancelled, we_cancelled or
  // no_show, so those four are final here, and no pair keeps the same status.
  const std::set<std::pair<std::string, std::string>> allowed = {
      {"pending", "confirmed"},       {"pending", "we_cancelled"},   {"confirmed", "completed"},
      {"confirmed", "no_show"},       {"confirmed", "we_cancelled"}, {"re-schedule", "confirmed"},
      {"re-schedule", "we_cancelled"}};
  std::string customer = aCustomer();
  int refused = 0;
  for (const std::string& from : kStatuses) {
    for (const std::string& to : kStatuses) {
      // A fresh booking for each pair: an allowed change moves the booking on, so a shared one
      // would no longer be in the status the next pair starts from.
      std::string booking = aBooking(customer, from);
      auto reply = change(admin_, booking, to);
      if (allowed.count({from, to})) {
        EXPECT_EQ(reply.status, 200) << from << " -> " << to << ": " << reply.body;
        EXPECT_EQ(statusOf(booking), to) << from << " -> " << to;
        continue;
      }
      ++refused;
      EXPECT_EQ(reply.status, 409) << from << " -> " << to << ": " << reply.body;
      EXPECT_EQ(reply.body, "Invalid status transition\n") << from << " -> " << to;
      EXPECT_EQ(statusOf(booking), from) << from << " -> " << to << " changed nothing";
      // A refused change must leave the notification open too, not only the status.
      EXPECT_EQ(openPendingNotifications(booking), 1) << from << " -> " << to;
    }
  }
  // Guards the table itself. An entry with a misspelled status would never match a pair, so one
  // more pair would count as refused, 43 instead of 42.
  EXPECT_EQ(refused, 49 - 7) << "every pair was tried";
}

TEST_F(StudioStatusTest, RepliesWithTheBookingAsItsDetailShowsIt) {
  std::string customer = aCustomer();
  std::string booking = aBooking(customer, "pending");
  std::string service = aService("Colour", 85, 120);
  scratch().Query({}, "INSERT INTO booking_services (booking_id, service_id) VALUES ($1, $2)",
                  booking, service);
  // The amount due is the service's price less what has been paid: 85 - 20 = 65, checked below.
  aCompletedPayment(booking, 20);

  auto reply = change(admin_, booking, "confirmed");
  ASSERT_EQ(reply.status, 200) << reply.body;
  json changed = parsed(reply);
  EXPECT_EQ(changed["status"], "confirmed") << reply.body;
  EXPECT_EQ(changed["amount_due"], 65) << reply.body;
  // Read by the customer, not the administrator, and compared as whole text, so a field that
  // differs in value, order or presence between the two replies fails the test.
  auto detail = send("GET", "/api/bookings/" + booking, customer);
  EXPECT_EQ(reply.body, detail.body) << "the owner's detail, read after the change";
}

TEST_F(StudioStatusTest, ConfirmingAcknowledgesThePendingNotificationAndNothingElseDoes) {
  std::string customer = aCustomer();
  std::string cancelled = aBooking(customer, "pending");
  ASSERT_EQ(change(admin_, cancelled, "we_cancelled").status, 200);
  EXPECT_EQ(openPendingNotifications(cancelled), 1) << "cancelling leaves it for the inbox";

  std::string confirmed = aBooking(customer, "pending");
  ASSERT_EQ(change(admin_, confirmed, "confirmed").status, 200);
  EXPECT_EQ(openPendingNotifications(confirmed), 0) << "confirming acknowledges it";
}

TEST_F(StudioStatusTest, AFailedAcknowledgementLeavesTheBookingPending) {
  std::string booking = aBooking(aCustomer(), "pending");
  // Makes the update of the notification fail while the booking's own row can still be written, so
  // only a shared transaction can explain a status that is still pending.
  auto refuse = Refuse("UPDATE", "admin_notifications", "true");
  CapturedLog log;
  auto reply = change(admin_, booking, "confirmed");
  EXPECT_EQ(reply.status, 500) << reply.body;
  EXPECT_EQ(statusOf(booking), "pending") << "one transaction: the status went back too";
}

TEST_F(StudioStatusTest, RefusesUnknownBookingsAndFaultyBodies) {
  std::string booking = aBooking(aCustomer(), "pending");
  struct Case {
    std::string target;
    std::string body;
    int status;
    std::string message;
  };
  const std::string path = "/api/admin/bookings/" + booking + "/status";
  // An id that matches no booking and one that is no id at all get the same 404. Statuses are
  // matched by exact case, so "Confirmed" is as invalid as "archived", and a null status counts as
  // a missing one.
  const std::vector<Case> cases = {
      {"/api/admin/bookings/0123456789ab/status", R"({"status":"confirmed"})", 404,
       "Booking not found"},
      {"/api/admin/bookings/not-an-id/status", R"({"status":"confirmed"})", 404,
       "Booking not found"},
      {path, R"({"status":"archived"})", 400, "Invalid status"},
      {path, R"({"status":"Confirmed"})", 400, "Invalid status"},
      {path, R"({"status":7})", 400, "status must be a string"},
      {path, R"({})", 400, "status is required"},
      {path, R"({"status":null})", 400, "status is required"},
      {path, "[]", 400, "Request body must be a JSON object"},
      {path, "{", 400, "Request body must be a JSON object"},
  };
  for (const Case& c : cases) {
    auto reply = asAdmin("PUT", c.target, c.body);
    EXPECT_EQ(reply.status, c.status) << c.target << " " << c.body << ": " << reply.body;
    EXPECT_EQ(reply.body, c.message + "\n") << c.target << " " << c.body;
  }
  // Checked once after all cases, since a single accepted body would have moved the booking on.
  EXPECT_EQ(statusOf(booking), "pending");
}

// Two administrators change one booking at once: the second waits for the
// first's row lock, then judges its change against the first's result.
TEST_F(StudioStatusTest, OfTwoAdministratorsAtOnceOneWinsAndTheOtherSeesItsResult) {
  struct Race {
    std::string from;
    std::string first;
    std::string second;
  };
  // In both races either request is allowed from the starting status, but neither is once the
  // other has gone through: completed and no_show lead nowhere, and confirmed to confirmed is not
  // in the table. So one must win whichever arrives first.
  const std::vector<Race> races = {{"confirmed", "completed", "no_show"},
                                   {"pending", "confirmed", "confirmed"}};
  Caller other = anAdmin();
  std::string customer = aCustomer();
  // Each change of status holds the row a while, so the other request arrives meanwhile.
  auto slow = Slow("UPDATE", "bookings", "NEW.status IS DISTINCT FROM OLD.status");
  for (const Race& race : races) {
    std::string booking = aBooking(customer, race.from);
    std::promise<void> go;
    // A shared future lets both threads wait for the same signal, so neither request leaves before
    // both tasks have been created.
    std::shared_future<void> start = go.get_future().share();
    auto first = std::async(std::launch::async, [&] {
      start.wait();
      return change(admin_, booking, race.first);
    });
    auto second = std::async(std::launch::async, [&] {
      start.wait();
      return change(other, booking, race.second);
    });
    go.set_value();
    auto a = first.get(), b = second.get();
    const std::string label = race.from + ": " + race.first + " against " + race.second;
    // The two comparisons add up as 0 or 1 each. This is an ASSERT because the lines below pick a
    // winner and a loser, which makes sense only when there is one of each.
    ASSERT_EQ((a.status == 200) + (b.status == 200), 1)
        << label << ": exactly one wins, got " << a.status << " " << a.body << " and " << b.status
        << " " << b.body;
    const auto& winner = a.status == 200 ? a : b;
    const auto& loser = a.status == 200 ? b : a;
    EXPECT_EQ(loser.status, 409) << label << ": " << loser.body;
    EXPECT_EQ(loser.body, "Invalid status transition\n") << label;
    // The expected status comes from the winner's own reply, as either request may win.
    EXPECT_EQ(statusOf(booking), parsed(winner)["status"].get<std::string>())
        << label << ": the winner's change stands";
  }
}

}  // namespace
