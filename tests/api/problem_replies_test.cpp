// Error replies as problem documents, through each program's real routes and server: one row
// per error code a request can reach without breaking the database or the object store. Each
// row checks the status, the code, the detail (today's message without its newline) and that
// request_id is the reply's X-Request-Id; the same request without the Accept header still gets
// today's plain-text reply.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "tests/studio/fixtures.h"
#include "tests/support/http.h"
#include "tests/support/routes.h"

namespace {

using nlohmann::json;
using studio::Caller;

// Drives the real routes with tables of requests that must be refused, and compares each refusal
// with the expected status, code and message. A test makes the database rows it needs, lists its
// cases as Row values and passes them one by one to checkRow, which sends each request twice: once
// asking for a problem document and once not. Because of that, and because cases in a table share
// the same bookings and payments, a case must leave the data as it found it. Refusals made before
// routing are partly checked on raw text, where the test client can't send the request.
struct Row {
  std::string method, target;
  Caller caller;
  std::string body;
  int status;
  // The detail is kept without the newline that ends the plain-text reply; checkRow adds it for
  // that comparison.
  std::string code, detail;
  // Defaults to none, so that only the cases that need extra headers, such as an Idempotency-Key,
  // have to name them.
  studio::Headers more = {};
};

const studio::Headers kAsksForProblems = {{"Accept", "application/problem+json"}};

// Sends the row's request twice, asking for a problem document and not, and checks both replies.
void checkRow(const testsupport::TestServer& server, const Row& row) {
  // Names the case in every failure below, since all the cases share these checks. The target is
  // cut to 120 characters because some cases send very long queries on purpose.
  SCOPED_TRACE(row.method + " " + row.target.substr(0, 120) + " -> " + row.code);
  studio::Headers more = row.more;
  // The Accept header is added to a copy, so that row.more can be sent without it in the second
  // request.
  more.insert(more.end(), kAsksForProblems.begin(), kAsksForProblems.end());
  testsupport::Reply reply =
      studio::sendAs(server, row.caller, row.method, row.target, row.body, more);
  EXPECT_EQ(reply.status, row.status) << reply.body;
  EXPECT_EQ(reply.headers.Get("Content-Type"), "application/problem+json");
  EXPECT_EQ(reply.headers.Get("X-Content-Type-Options"), "nosniff");
  // Parsing without exceptions turns a body that isn't JSON into a discarded value, so the check
  // below fails with the body in its message instead of an exception ending the test.
  json document = json::parse(reply.body, nullptr, false);
  ASSERT_TRUE(document.is_object()) << "not a JSON object: " << reply.body;
  // The six members are type, title, status, code, detail and request_id, each checked below. The
  // count makes an additional member fail too, so adding one to the documents means changing this
  // number.
  EXPECT_EQ(document.size(), 6u) << reply.body;
  // value() gives the default for an absent member, so a missing type shows up as a mismatch with
  // an empty string rather than as an exception.
  EXPECT_EQ(document.value("type", ""), "about:blank");
  EXPECT_FALSE(document.value("title", "").empty()) << reply.body;
  EXPECT_EQ(document.value("status", 0), row.status);
  EXPECT_EQ(document.value("code", ""), row.code);
  EXPECT_EQ(document.value("detail", ""), row.detail);
  // Checked before the comparison below, which would also hold if the header and the member were
  // both missing.
  EXPECT_FALSE(reply.headers.Get("X-Request-Id").empty());
  EXPECT_EQ(document.value("request_id", ""), reply.headers.Get("X-Request-Id"));

  // The same request without the Accept header. It has to meet the same refusal as the first one,
  // so a request that succeeds or changes what it is refused for can't be a row.
  testsupport::Reply plain =
      studio::sendAs(server, row.caller, row.method, row.target, row.body, row.more);
  EXPECT_EQ(plain.status, row.status);
  EXPECT_EQ(plain.headers.Get("Content-Type"), "text/plain; charset=utf-8");
  EXPECT_EQ(plain.body, row.detail + "\n");
}

// Builds a whole week in which only Monday varies. The argument goes in as raw JSON, not as a
// quoted string, so a case can pass a value of the wrong type: weekWith("[1]") gives
// {"monday":[1],"tuesday":[], and so on to sunday. The other six days are present and empty, which
// keeps a missing day from being the reason for the refusal.
std::string weekWith(const std::string& monday) {
  std::string week = R"({"monday":)" + monday;
  for (const char* day : {"tuesday", "wednesday", "thursday", "friday", "saturday", "sunday"}) {
    week += std::string(",\"") + day + "\":[]";
  }
  return week + "}";
}

// Adds nothing to StudioTest, whose server_ and admin_ the tests use; it gives this suite its own
// name.
class BookingsProblemTest : public studio::StudioTest {};

TEST_F(BookingsProblemTest, EveryReachableCodeAsADocument) {
  std::string customerID = studio::aCustomer();
  Caller customer = studio::customer(customerID);
  // A separate customer for the short-notice case, so that the bookings made below for the first
  // customer don't count for this one.
  Caller newcomer = studio::customer(studio::aCustomer(1));
  std::string service = studio::aService("Portrait", 80, 60);
  std::string pending = studio::aBooking(customerID, "pending");
  std::string confirmed = studio::aBooking(customerID, "confirmed");
  // The confirmed booking carries three payments in all: this completed one and the refunded and
  // failed ones inserted next, which the two 409 refund cases name by id.
  studio::aCompletedPayment(confirmed);
  std::string refunded = studio::scratch()
                             .Query({},
                                    "INSERT INTO payments (booking_id, payment_type, "
                                    "payment_method, status, amount) VALUES ($1, 'full', "
                                    "'in_person_card', 'refunded', 10) RETURNING id",
                                    confirmed)[0][0]
                             .as<std::string>();
  // Inserted straight into the table, like the refunded payment above, so that the payment starts
  // out in the state the case needs without going through the API.
  std::string failed = studio::scratch()
                           .Query({},
                                  "INSERT INTO payments (booking_id, payment_type, "
                                  "payment_method, status, amount) VALUES ($1, 'full', "
                                  "'online_card', 'failed', 10) RETURNING id",
                                  confirmed)[0][0]
                           .as<std::string>();
  // Forty-nine intervals, one more than the 48 allowed. They are otherwise valid, so that the
  // count is the only thing to refuse.
  std::string crowdedDay = "[";
  for (int hour = 0; hour < 49; ++hour) {
    // Starts lie 29 minutes apart and each interval lasts one minute, so they are in order and
    // never touch. The first is 00:00 to 00:01, the second 00:29 to 00:30, and the last starts at
    // 48 * 29 = 1392 minutes, which is 23:12, still inside the day.
    int from = hour * 29;
    char interval[64];
    // The longest text, with its leading comma, is 35 characters, so it fits the buffer with its
    // terminator.
    std::snprintf(interval, sizeof interval, R"(%s{"opens":"%02d:%02d","closes":"%02d:%02d"})",
                  hour ? "," : "", from / 60, from % 60, (from + 1) / 60, (from + 1) % 60);
    crowdedDay += interval;
  }
  crowdedDay += "]";
  // Stands for a booking, service, notification or payment that doesn't exist; the test inserts
  // nothing under this id.
  std::string unknownID = "0123456789ab";
  // Thirty days ahead is well beyond the 48 hours of notice, so cases using it are refused for
  // something else.
  std::string future = studio::startIn(std::chrono::hours(24 * 30));
  // Two hours ahead is not in the past but falls short of 48 hours, which leaves the notice rule
  // as the reason.
  std::string soon = studio::startIn(std::chrono::hours(2));
  std::string past = studio::startIn(-std::chrono::hours(2));
  // The ids are raw JSON, so a case passes the whole list, brackets included, and "[]" gives a
  // request with no service.
  auto creation = [&](const std::string& start, const std::string& ids) {
    return R"({"start_time":")" + start + R"(","service_ids":)" + ids + "}";
  };
  // Fifty-one entries against a limit of 50. They repeat one existing service, so no entry is
  // unknown.
  std::string tooMany = "[";
  for (int i = 0; i < 51; ++i) tooMany += (i ? ",\"" : "\"") + service + "\"";
  tooMany += "]";
  const Caller& admin = admin_;
  const Caller anonymous = studio::kAnonymous;

  // Each case is meant to fail for one reason, with the rest of the request good enough to reach
  // that check. The payment cases show it: {} lacks payment_type, then a bad type, then no method,
  // a bad method, no amount, and at last an amount of 0. A new case needs the same care, or an
  // earlier check answers first. Later cases also rely on earlier ones changing nothing: the
  // DELETE with a bad reason must leave the confirmed booking in place for the payment cases below
  // it.
  const std::vector<Row> rows = {
      {"GET", "/api/nowhere", anonymous, "", 404, "route_not_found", "404 page not found"},
      {"PATCH", "/api/bookings", customer, "", 405, "method_not_allowed", "Method Not Allowed"},
      {"GET", "/api/bookings", anonymous, "", 401, "authentication_required",
       "Authentication required"},
      {"GET", "/api/admin/bookings", customer, "", 403, "admin_required", "Admin access required"},
      {"POST", "/api/bookings", customer, "not json", 400, "invalid_request", "Invalid request"},
      {"POST", "/api/bookings", customer, R"({"service_ids":[")" + service + "\"]}", 400,
       "start_time_required", "Start time is required"},
      {"POST", "/api/bookings", customer, creation(past, "[\"" + service + "\"]"), 400,
       "start_time_in_past", "Start time cannot be in the past"},
      {"POST", "/api/bookings", customer, creation(future, "[]"), 400, "service_required",
       "At least one service is required"},
      {"POST", "/api/bookings", customer, creation(future, tooMany), 400, "too_many_services",
       "At most 50 services can be booked at once"},
      {"POST", "/api/bookings", newcomer, creation(soon, "[\"" + service + "\"]"), 400,
       "more_notice_needed",
       "You must book at least 48 hours in advance. Complete more appointments to remove this "
       "requirement."},
      {"POST",
       "/api/bookings",
       customer,
       creation(future, "[\"" + service + "\"]"),
       400,
       "invalid_idempotency_key",
       "Invalid Idempotency-Key",
       {{"Idempotency-Key", "two words"}}},
      {"GET", "/api/bookings?start_date=17-12-2026", customer, "", 400, "invalid_date",
       "Invalid start_date format, use YYYY-MM-DD"},
      {"GET", "/api/bookings/not-an-id", customer, "", 404, "booking_not_found",
       "Booking not found"},
      {"PUT", "/api/bookings/" + unknownID, customer, R"({"start_time":")" + future + "\"}", 404,
       "booking_not_found_or_denied", "Booking not found or access denied"},
      {"DELETE", "/api/bookings/" + confirmed, customer, R"({"reason":"bored"})", 400,
       "invalid_reason", "Invalid reason"},
      {"GET", "/api/availability?to=2027-01-01&service_ids=" + service, anonymous, "", 400,
       "date_required", "The from date is required (YYYY-MM-DD)"},
      {"GET", "/api/availability?from=2027-02-30&to=2027-03-01&service_ids=" + service, anonymous,
       "", 400, "invalid_date", "Invalid from date: expected YYYY-MM-DD"},
      {"GET", "/api/availability?from=2027-01-02&to=2027-01-01&service_ids=" + service, anonymous,
       "", 400, "date_range_reversed", "The from date is after the to date"},
      {"GET", "/api/availability?from=2027-01-01&to=2027-12-31&service_ids=" + service, anonymous,
       "", 400, "too_many_dates", "At most 62 dates"},
      {"GET", "/api/availability?from=2027-01-01&to=2027-01-02&service_ids=no-such-service",
       anonymous, "", 400, "unknown_service", "Unknown service"},
      {"GET", "/api/availability?from=2027-01-01&to=2027-01-02", anonymous, "", 400,
       "service_required", "At least one service is required"},
      {"POST", "/api/services", admin, "[]", 400, "body_not_object",
       "Request body must be a JSON object"},
      {"POST", "/api/services", admin, "{}", 400, "name_required", "name is required"},
      {"POST", "/api/services", admin, R"({"name":" "})", 400, "name_blank",
       "name must not be blank"},
      {"POST", "/api/services", admin, R"({"name":")" + std::string(201, 'n') + "\"}", 400,
       "name_too_long", "name must be at most 200 characters"},
      {"POST", "/api/services", admin, R"({"name":1})", 400, "not_a_string",
       "name must be a string"},
      {"POST", "/api/services", admin, R"({"name":"a\u0000b"})", 400, "nul_character",
       "name must not contain a NUL character"},
      {"POST", "/api/services", admin, R"({"name":"x","price":-1})", 400, "price_negative",
       "price must not be negative"},
      {"POST", "/api/services", admin, R"({"name":"x","price":"1"})", 400, "not_a_number",
       "price must be a number"},
      {"POST", "/api/services", admin, R"({"name":"x","price":1.234})", 400,
       "too_many_decimal_places", "price must have at most 2 decimal places"},
      {"POST", "/api/services", admin, R"({"name":"x","duration_minutes":3})", 400,
       "invalid_duration", "duration_minutes must be a whole number from 5 to 1440"},
      {"PUT", "/api/services/" + unknownID, admin, R"({"name":"x"})", 404, "service_not_found",
       "Service not found"},
      {"GET", "/api/admin/bookings?status=asleep", admin, "", 400, "invalid_status",
       "Invalid status"},
      {"GET", "/api/admin/bookings?user_id=a%00b", admin, "", 400, "invalid_user_id",
       "Invalid user_id"},
      {"GET", "/api/admin/notifications?acknowledged=maybe", admin, "", 400, "invalid_acknowledged",
       "Invalid acknowledged, use true or false"},
      {"POST", "/api/admin/notifications/" + unknownID + "/acknowledge", admin, "", 404,
       "notification_not_found", "Notification not found"},
      {"PUT", "/api/admin/bookings/" + pending + "/status", admin, "{}", 400, "status_required",
       "status is required"},
      {"PUT", "/api/admin/bookings/" + pending + "/status", admin, R"({"status":"completed"})", 409,
       "invalid_status_transition", "Invalid status transition"},
      {"POST", "/api/admin/bookings/" + confirmed + "/payments", admin, "{}", 400,
       "payment_type_required", "payment_type is required"},
      {"POST", "/api/admin/bookings/" + confirmed + "/payments", admin,
       R"({"payment_type":"barter"})", 400, "invalid_payment_type", "Invalid payment_type"},
      {"POST", "/api/admin/bookings/" + confirmed + "/payments", admin,
       R"({"payment_type":"full"})", 400, "payment_method_required", "payment_method is required"},
      {"POST", "/api/admin/bookings/" + confirmed + "/payments", admin,
       R"({"payment_type":"full","payment_method":"shells"})", 400, "invalid_payment_method",
       "Invalid payment_method"},
      {"POST", "/api/admin/bookings/" + confirmed + "/payments", admin,
       R"({"payment_type":"full","payment_method":"in_person_card"})", 400, "amount_required",
       "amount is required"},
      {"POST", "/api/admin/bookings/" + confirmed + "/payments", admin,
       R"({"payment_type":"full","payment_method":"in_person_card","amount":0})", 400,
       "amount_not_positive", "amount must be positive"},
      {"POST", "/api/admin/payments/" + unknownID + "/refund", admin, "", 404, "payment_not_found",
       "Payment not found"},
      {"POST", "/api/admin/payments/" + refunded + "/refund", admin, "", 409,
       "payment_already_refunded", "Payment already refunded"},
      {"POST", "/api/admin/payments/" + failed + "/refund", admin, "", 409,
       "payment_not_refundable", "Only a completed payment can be refunded"},
      {"PUT", "/api/opening-hours/weekly", admin, weekWith(crowdedDay), 400, "too_many_intervals",
       "monday: at most 48 intervals"},
      {"PUT", "/api/opening-hours/weekly", admin, R"({"someday":[]})", 400, "unknown_day",
       "Unknown day: the days are monday to sunday"},
      {"PUT", "/api/opening-hours/weekly", admin, R"({"monday":[]})", 400, "missing_day",
       "Missing day: tuesday"},
      {"PUT", "/api/opening-hours/weekly", admin, weekWith("{}"), 400, "intervals_not_list",
       "monday: the intervals must be a list"},
      {"PUT", "/api/opening-hours/weekly", admin, weekWith("[1]"), 400, "interval_not_object",
       "monday: each interval must be an object"},
      {"PUT", "/api/opening-hours/weekly", admin, weekWith(R"([{"closes":"10:00"}])"), 400,
       "interval_clock_missing", "monday: each interval needs \"opens\" as HH:MM text"},
      {"PUT", "/api/opening-hours/weekly", admin,
       weekWith(R"([{"opens":"25:00","closes":"26:00"}])"), 400, "invalid_clock",
       "monday: opens must be HH:MM between 00:00 and 24:00"},
      {"PUT", "/api/opening-hours/weekly", admin,
       weekWith(R"([{"opens":"12:00","closes":"10:00"}])"), 400, "interval_reversed",
       "monday: opens must be before closes"},
      {"PUT", "/api/opening-hours/weekly", admin,
       weekWith(R"([{"opens":"09:00","closes":"12:00"},{"opens":"11:00","closes":"13:00"}])"), 400,
       "intervals_overlap", "monday: intervals overlap or are out of order"},
      {"PUT", "/api/opening-hours/exceptions/2027-01-04", admin, "{}", 400, "intervals_required",
       "intervals: required"},
      {"PUT", "/api/opening-hours/exceptions/2027-02-30", admin, R"({"intervals":[]})", 400,
       "invalid_date", "Invalid date: expected YYYY-MM-DD"},
      {"DELETE", "/api/opening-hours/exceptions/2027-01-04", admin, "", 404, "exception_not_found",
       "Exception not found"},
  };
  // An ASSERT that fails inside checkRow returns from that call only, so the remaining cases still
  // run.
  for (const Row& row : rows) checkRow(*server_, row);
}

// A key used again with another request is refused once the first has been answered.
TEST_F(BookingsProblemTest, ReusedIdempotencyKey) {
  Caller customer = studio::customer(studio::aCustomer());
  std::string first = studio::aService("Portrait", 80, 60);
  std::string second = studio::aService("Headshot", 40, 30);
  // Two bodies made here differ in their service, which is what makes the second a different
  // request under the same key.
  auto body = [&](const std::string& service) {
    return R"({"start_time":")" + studio::startIn(std::chrono::hours(24 * 30)) +
           R"(","service_ids":[")" + service + "\"]}";
  };
  studio::Headers key = {{"Idempotency-Key", "desk-retry-1"}};
  // The first use of the key has to succeed, or there would be nothing for the second to conflict
  // with; ASSERT stops the test in that event.
  ASSERT_EQ(studio::sendAs(*server_, customer, "POST", "/api/bookings", body(first), key).status,
            201);
  // checkRow sends this body twice under the key, and both must get 422, so being refused once
  // must not make the key accept the second request. The key travels in the row's own headers and
  // is therefore in both.
  checkRow(*server_,
           {"POST", "/api/bookings", customer, body(second), 422, "idempotency_key_reused",
            "Idempotency-Key reused with a different request", key});
}

// What the server refuses before any route runs. An oversized body is refused once the head is
// read, so as the client asked; a head that cannot be read (over the limit, or framed in a way
// that cannot be trusted, sent raw as the test client would not) is refused before its Accept
// is known, so in plain text whatever the client asked.
TEST_F(BookingsProblemTest, RefusalsOfTheServerItself) {
  Caller customer = studio::customer(studio::aCustomer());
  // Two MiB of spaces, 2,097,152 bytes. Being no JSON either, the body would get a 400 if the
  // route parsed it, so 413 shows that the size was refused first.
  checkRow(*server_, {"POST", "/api/bookings", customer, std::string(2 * 1024 * 1024, ' '), 413,
                      "body_too_large", "Request body too large"});

  // Read from the wire too: the server answers these for any path, outside the documents'
  // operations.
  std::string tooLarge = testsupport::SendRaw(server_->Port(),
                                              "GET /api/services HTTP/1.1\r\nHost: studio\r\n"
                                              "Accept: application/problem+json\r\nX-Padding: " +
                                                  std::string(9 * 1024, 'p') + "\r\n\r\n");
  // The padding header alone is 9,216 bytes, which must be enough to put the head over the limit.
  // Failure messages show the first 200 characters.
  EXPECT_TRUE(tooLarge.starts_with("HTTP/1.1 431 ")) << tooLarge.substr(0, 200);
  // The request did ask for a problem document, in a header placed before the padding, and still
  // must get plain text.
  EXPECT_NE(tooLarge.find("Content-Type: text/plain; charset=utf-8"), std::string::npos)
      << tooLarge.substr(0, 200);
  // The blank line is part of the match, so the body must be exactly this message with nothing
  // before or after it.
  EXPECT_TRUE(tooLarge.ends_with("\r\n\r\nRequest Header Fields Too Large\n"))
      << tooLarge.substr(0, 200);

  // The two headers disagree on where the body ends: Content-Length says after 2 bytes, while the
  // chunked body, a lone final chunk, takes 5. The server must refuse the request rather than
  // choose one of them.
  std::string reply = testsupport::SendRaw(
      server_->Port(),
      "POST /api/services HTTP/1.1\r\nHost: studio\r\nAccept: application/problem+json\r\n"
      "Content-Length: 2\r\nTransfer-Encoding: chunked\r\n\r\n0\r\n\r\n");
  EXPECT_TRUE(reply.starts_with("HTTP/1.1 400 ")) << reply;
  EXPECT_NE(reply.find("Content-Type: text/plain; charset=utf-8"), std::string::npos) << reply;
  // As above, the message must be the whole body and the last thing received.
  EXPECT_TRUE(reply.ends_with("\r\n\r\nBad Request\n")) << reply;
}

// Runs the same checks against the gallery's routes, which the constructor hands to RoutesTest.
class GalleryProblemTest : public testsupport::RoutesTest {
 protected:
  GalleryProblemTest() : RoutesTest(testsupport::GalleryRoutes) {}
};

TEST_F(GalleryProblemTest, EveryReachableCodeAsADocument) {
  // Made from an id and a role alone; this test inserts no user row for it.
  Caller admin{"gallery-admin", "admin"};
  std::string terms;
  // Terms t0 to t32 make 33, one over the limit of 32. With their commas they take 121 characters,
  // below the 256 allowed, so the length check can't answer in place of the count.
  for (int i = 0; i < 33; ++i) terms += (i ? "," : "") + std::string("t") + std::to_string(i);
  std::string filters;
  // Seventeen parameters, c0 to c16, one over the limit of 16. Each has its own name, so they
  // can't be taken for repeats of one filter.
  for (int i = 0; i < 17; ++i) filters += "&filter[c" + std::to_string(i) + "]=v";
  // The first case is the reverse of the second: one term of 300 characters, over the length limit
  // but not the count. The two DELETE cases differ only in their caller, no one and then a
  // customer, to get 401 and 403. The upload is sent by an admin because any other caller would be
  // refused before storage matters.
  const std::vector<Row> rows = {
      {"GET", "/api/portfolio/filters?tags=" + std::string(300, 'x'), studio::kAnonymous, "", 400,
       "input_too_long", "input exceeds maximum length of 256 characters"},
      {"GET", "/api/portfolio/filters?tags=" + terms, studio::kAnonymous, "", 400, "too_many_terms",
       "input exceeds maximum of 32 search terms"},
      {"GET", "/api/portfolio/filters?page=1" + filters, studio::kAnonymous, "", 400,
       "too_many_filters", "input exceeds maximum of 16 filter parameters"},
      {"GET", "/api/portfolio/images/no-such-key", studio::kAnonymous, "", 404, "image_not_found",
       "Image not found"},
      {"DELETE", "/api/portfolio/images/1", studio::kAnonymous, "", 401, "authentication_required",
       "Authentication required"},
      {"DELETE", "/api/portfolio/images/1", studio::customer("someone"), "", 403, "admin_required",
       "Admin access required"},
      // The tests' gallery has no object store.
      {"POST", "/api/portfolio/images", admin, "", 500, "storage_not_configured",
       "Storage not configured"},
  };
  for (const Row& row : rows) checkRow(*server_, row);
}

}  // namespace
