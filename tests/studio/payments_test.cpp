/*
 * Records and refunds payments for one confirmed booking and checks the replies, the stored rows
 * and the amounts shown afterwards. SetUp makes the booking with a single service of 85, pay() and
 * refund() send the requests, and amounts() reads the outcome back through three views that must
 * agree. The amount due is the price less the completed payments, so recording and refunding both
 * show at once. The last test covers retries, where an Idempotency-Key ties one request to its
 * kept reply.
 */
#include <gtest/gtest.h>

#include "tests/studio/fixtures.h"

namespace {

using namespace studio;

class StudioPaymentsTest : public StudioTest {
 protected:
  void SetUp() override {
    StudioTest::SetUp();
    // The customer, booking and service below need the database the base prepares, so nothing is
    // inserted after a skip or failure there.
    if (IsSkipped() || HasFatalFailure()) return;
    customer_ = aCustomer();
    booking_ = aBooking(customer_, "confirmed");
    // This price is the starting point of the amounts expected below: due is 85 less what has been
    // paid.
    std::string service = aService("Colour", 85, 120);
    scratch().Query({}, "INSERT INTO booking_services (booking_id, service_id) VALUES ($1, $2)",
                    booking_, service);
  }

  testsupport::Reply pay(const std::string& body, Headers more = {}) {
    return asAdmin("POST", "/api/admin/bookings/" + booking_ + "/payments", body, std::move(more));
  }
  // The empty body means no Content-Type is sent. The id goes into the path as given, so a test
  // can pass an escape such as %FF.
  testsupport::Reply refund(const std::string& payment, Headers more = {}) {
    return asAdmin("POST", "/api/admin/payments/" + payment + "/refund", "", std::move(more));
  }

  // amount_paid and amount_due of the booking in its detail, the customer's
  // list and the studio's list; a failed check where they differ.
  std::pair<double, double> amounts() {
    json detail = parsed(send("GET", "/api/bookings/" + booking_, customer_));
    // Entry 0 is the right booking only while the test has made no other, here and in the studio's
    // list.
    json own = parsed(send("GET", "/api/bookings", customer_))["bookings"][0];
    json studio = parsed(asAdmin("GET", "/api/admin/bookings"))["bookings"][0];
    for (const json* other : {&own, &studio}) {
      EXPECT_EQ((*other)["amount_paid"], detail["amount_paid"]) << *other;
      EXPECT_EQ((*other)["amount_due"], detail["amount_due"]) << *other;
    }
    // The detail's figures stand for all three views, as any difference has already been reported
    // above. The amount due can be negative.
    return {detail["amount_paid"].get<double>(), detail["amount_due"].get<double>()};
  }

  std::string customer_;
  std::string booking_;
};

TEST_F(StudioPaymentsTest, APaymentCountsAtOnceAndARefundTakesItBack) {
  EXPECT_EQ(amounts(), std::make_pair(0.0, 85.0));
  auto paid = pay(R"({"payment_type":"deposit","payment_method":"in_person_card","amount":20.5})");
  ASSERT_EQ(paid.status, 201) << paid.body;
  json payment = parsed(paid);
  const std::string id = payment["id"];
  // The id and creation time are chosen by the server, so they are copied from the reply; dump()
  // puts the quotes back around the time. The rest of the text is fixed.
  EXPECT_EQ(paid.body, R"({"id":")" + id + R"(","booking_id":")" + booking_ +
                           R"(","payment_type":"deposit","payment_method":"in_person_card",)"
                           R"("status":"completed","amount":20.5,"created_at":)" +
                           payment["created_at"].dump() + R"(,"created_by":")" + admin_.id +
                           "\"}\n")
      << "the payment's members in order, recorded by the administrator";
  // 85 - 20.5 = 64.5. Halves are exact in binary, so these doubles can be compared for equality.
  EXPECT_EQ(amounts(), std::make_pair(20.5, 64.5)) << "paid at once in every view";

  auto tip = pay(R"({"payment_type":"full","payment_method":"in_person_cash","amount":100})");
  ASSERT_EQ(tip.status, 201) << tip.body;
  // 20.5 + 100 = 120.5 paid, and 85 - 120.5 = -35.5 due: the balance goes below zero and is not
  // cut off there.
  EXPECT_EQ(amounts(), std::make_pair(120.5, -35.5)) << "more than due is allowed (a tip)";

  auto refunded = refund(id);
  ASSERT_EQ(refunded.status, 200) << refunded.body;
  json back = parsed(refunded);
  EXPECT_EQ(back["status"], "refunded") << refunded.body;
  // The refunded payment keeps its amount and is told apart by its status, while the sums drop to
  // 100 paid and 85 - 100 = -15 due.
  EXPECT_EQ(back["amount"], 20.5) << refunded.body;
  EXPECT_EQ(amounts(), std::make_pair(100.0, -15.0)) << "a refunded payment counts for nothing";

  // Sent without a key, a second refund is a new request and conflicts. With a key it would be a
  // retry, as the last test shows.
  auto twice = refund(id);
  EXPECT_EQ(twice.status, 409) << twice.body;
  EXPECT_EQ(twice.body, "Payment already refunded\n");
}

TEST_F(StudioPaymentsTest, AnAdministratorWithoutAUserRowIsRecordedAsUnknown) {
  // The role comes from the token alone, so this caller may record payments although no users row
  // exists for created_by to name.
  Caller tokenOnly{"no-row-for-this-admin", "admin"};
  auto paid = sendAs(*server_, tokenOnly, "POST", "/api/admin/bookings/" + booking_ + "/payments",
                     R"({"payment_type":"full","payment_method":"bank_transfer","amount":85})");
  ASSERT_EQ(paid.status, 201) << paid.body;
  EXPECT_TRUE(parsed(paid)["created_by"].is_null()) << paid.body;
}

TEST_F(StudioPaymentsTest, OnlyACompletedPaymentIsRefunded) {
  // Inserted directly, because a payment recorded through pay() is completed from the start.
  std::string failed = scratch()
                           .Query({},
                                  "INSERT INTO payments (booking_id, payment_type, payment_method, "
                                  "status, amount) VALUES ($1, 'deposit', 'online_card', "
                                  "'failed', 10) RETURNING id",
                                  booking_)[0][0]
                           .as<std::string>();
  auto reply = refund(failed);
  EXPECT_EQ(reply.status, 409) << reply.body;
  EXPECT_EQ(reply.body, "Only a completed payment can be refunded\n");
  // %FF decodes to a byte that is not valid UTF-8. In a path it counts as an unknown id, with 404,
  // whereas the booking list's user_id filter answers 400.
  for (const std::string& unknown : {std::string("no-such-payment"), std::string("%FF")}) {
    auto missing = refund(unknown);
    EXPECT_EQ(missing.status, 404) << unknown << ": " << missing.body;
    EXPECT_EQ(missing.body, "Payment not found\n") << unknown;
  }
}

TEST_F(StudioPaymentsTest, RefusesFaultyPaymentsNamingTheFault) {
  struct Case {
    std::string body;
    std::string message;
  };
  // Zero is refused here, although a service may cost 0. 1.005 has no exact binary form and its
  // nearest double lies just below it, so rounding to pence would quietly take it as 1.00; it has
  // to be refused instead.
  const std::vector<Case> cases = {
      {"", "Request body must be a JSON object"},
      {"[]", "Request body must be a JSON object"},
      {R"({"payment_method":"in_person_card","amount":5})", "payment_type is required"},
      {R"({"payment_type":"cheque","payment_method":"in_person_card","amount":5})",
       "Invalid payment_type"},
      {R"({"payment_type":1,"payment_method":"in_person_card","amount":5})",
       "payment_type must be a string"},
      {R"({"payment_type":"full","amount":5})", "payment_method is required"},
      {R"({"payment_type":"full","payment_method":"barter","amount":5})", "Invalid payment_method"},
      {R"({"payment_type":"full","payment_method":"in_person_card"})", "amount is required"},
      {R"({"payment_type":"full","payment_method":"in_person_card","amount":"5"})",
       "amount must be a number"},
      {R"({"payment_type":"full","payment_method":"in_person_card","amount":0})",
       "amount must be positive"},
      {R"({"payment_type":"full","payment_method":"in_person_card","amount":-3})",
       "amount must be positive"},
      {R"({"payment_type":"full","payment_method":"in_person_card","amount":1.005})",
       "amount must have at most 2 decimal places"},
  };
  for (const Case& c : cases) {
    auto reply = pay(c.body);
    EXPECT_EQ(reply.status, 400) << c.body << ": " << reply.body;
    EXPECT_EQ(reply.body, c.message + "\n") << c.body;
  }
  // The body is a valid one, so the 404 can only come from the booking id.
  auto unknown = asAdmin("POST", "/api/admin/bookings/0123456789ab/payments",
                         R"({"payment_type":"full","payment_method":"in_person_card","amount":5})");
  EXPECT_EQ(unknown.status, 404) << unknown.body;
  EXPECT_EQ(unknown.body, "Booking not found\n");
  EXPECT_EQ(count("SELECT COUNT(*) FROM payments WHERE booking_id = $1", booking_), 0)
      << "nothing was recorded";
}

TEST_F(StudioPaymentsTest, ARetryWithTheSameKeyRecordsAndRefundsOnce) {
  const std::string body = R"({"payment_type":"deposit","payment_method":"in_person_card",)"
                           R"("amount":20})";
  auto first = pay(body, {{"Idempotency-Key", "desk-1"}});
  ASSERT_EQ(first.status, 201) << first.body;
  EXPECT_EQ(first.headers.Get("Idempotent-Replayed"), "");
  auto retry = pay(body, {{"Idempotency-Key", "desk-1"}});
  EXPECT_EQ(retry.status, 201) << retry.body;
  EXPECT_EQ(retry.body, first.body) << "the kept reply";
  EXPECT_EQ(retry.headers.Get("Idempotent-Replayed"), "true");
  EXPECT_EQ(count("SELECT COUNT(*) FROM payments WHERE booking_id = $1", booking_), 1);
  EXPECT_EQ(amounts(), std::make_pair(20.0, 65.0)) << "counted once";

  // The key is the same but the amount is 30 instead of 20, so the request is neither replayed nor
  // recorded.
  auto changed = pay(R"({"payment_type":"deposit","payment_method":"in_person_card","amount":30})",
                     {{"Idempotency-Key", "desk-1"}});
  EXPECT_EQ(changed.status, 422) << changed.body;
  EXPECT_EQ(changed.body, "Idempotency-Key reused with a different request\n");

  const std::string payment = parsed(first)["id"];
  // A key is not kept apart per route: the one spent on the payment cannot start a refund. The
  // payment stays completed, which is why the next refund, under a fresh key, succeeds.
  auto refunded = refund(payment, {{"Idempotency-Key", "desk-1"}});
  EXPECT_EQ(refunded.status, 422) << "the key was used on another route: " << refunded.body;
  refunded = refund(payment, {{"Idempotency-Key", "desk-2"}});
  ASSERT_EQ(refunded.status, 200) << refunded.body;
  // Handled afresh, this would be the 409 of a payment already refunded; the key makes it return
  // the first answer again.
  auto again = refund(payment, {{"Idempotency-Key", "desk-2"}});
  EXPECT_EQ(again.status, 200) << "the retry gets the kept reply, not 409: " << again.body;
  EXPECT_EQ(again.body, refunded.body);
  EXPECT_EQ(again.headers.Get("Idempotent-Replayed"), "true");

  auto invalid = pay(body, {{"Idempotency-Key", "has space"}});
  EXPECT_EQ(invalid.status, 400) << invalid.body;
  EXPECT_EQ(invalid.body, "Invalid Idempotency-Key\n");
}

}  // namespace
