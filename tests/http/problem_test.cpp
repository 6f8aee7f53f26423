// Problem documents: who gets them, the code each message is given, the document's shape,
// and that the API documents list every code the table can give.
#include <gtest/gtest.h>

#include <fstream>
#include <nlohmann/json.hpp>
#include <set>
#include <string>

#include "backend/http/problem.h"
#include "backend/http/response.h"

namespace {

using nlohmann::json;

// The media type has to be named in full, in any letter case and at any place in the list. A
// weight of zero, also written 0.000, refuses it, and a wildcard does not count as asking, so
// clients that accept anything keep getting plain text.
TEST(ProblemTest, AcceptHeaderAsksForProblemDocuments) {
  struct Case {
    std::string accept;
    bool problem;
  } cases[] = {
      {"application/problem+json", true},
      {"Application/Problem+JSON", true},
      {"text/html, application/problem+json;q=0.9", true},
      {"application/json , application/problem+json ; q=1", true},
      {"application/problem+json;q=0", false},
      {"application/problem+json; q=0.000", false},
      {"", false},
      {"*/*", false},
      {"application/json", false},
      {"application/problem+jsonx", false},
      {"application/problem", false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(http::AcceptsProblem(c.accept), c.problem) << "Accept: " << c.accept;
  }
}

// Many messages carry a part that varies, such as a limit, a date, a weekday or a field name, and
// the code must not depend on it: a limit of 50 services and one of 20 both give
// too_many_services. Clients can then rely on the code while the wording changes.
TEST(ProblemTest, EachMessageHasItsCode) {
  struct Case {
    int status;
    std::string message, code;
  } cases[] = {
      {404, "Booking not found", "booking_not_found"},
      {404, "Booking not found or access denied", "booking_not_found_or_denied"},
      {400, "At most 50 services can be booked at once", "too_many_services"},
      {400, "At most 20 services", "too_many_services"},
      {400, "At most 62 dates", "too_many_dates"},
      {400,
       "You must book at least 48 hours in advance. Complete more appointments to remove this "
       "requirement.",
       "more_notice_needed"},
      {400, "Invalid from date: expected YYYY-MM-DD", "invalid_date"},
      {400, "Invalid to date, use YYYY-MM-DD", "invalid_date"},
      {400, "The to date is required (YYYY-MM-DD)", "date_required"},
      {400, "price must be a number", "not_a_number"},
      {400, "status must be a string", "not_a_string"},
      {400, "amount must have at most 2 decimal places", "too_many_decimal_places"},
      {400, "monday: opens must be before closes", "interval_reversed"},
      {400, "2027-01-04: at most 8 intervals", "too_many_intervals"},
      {400, "tuesday: each interval needs \"opens\" as HH:MM text", "interval_clock_missing"},
      {400, "intervals: closes must be HH:MM between 00:00 and 24:00", "invalid_clock"},
      {400, "Missing day: sunday", "missing_day"},
      {400, "input exceeds maximum length of 256 characters", "input_too_long"},
      {400, "input exceeds maximum of 16 filter parameters", "too_many_filters"},
      {503, "Service Unavailable", "service_unavailable"},
      // The status decides as much as the text: the same words under another status are not
      // the same failure.
      {500, "Booking not found", "internal_error"},
      // A message the table does not list is named after its status.
      {400, "Something new went wrong", "bad_request"},
      {409, "A new conflict", "conflict"},
      {502, "Upstream trouble", "internal_error"},
  };
  for (const Case& c : cases) {
    // The status goes in with the text because it is part of the lookup: "Booking not found" gives
    // booking_not_found under 404 but internal_error under 500.
    EXPECT_EQ(http::ErrorCode(c.status, c.message), c.code) << c.status << " " << c.message;
  }
}

TEST(ProblemTest, CodesAreSnakeCaseAndListedOnce) {
  std::set<std::string_view> seen;
  for (std::string_view code : http::ErrorCodes()) {
    // insert reports false in second when the code was already in the set, which is how a repeated
    // one is found.
    EXPECT_TRUE(seen.insert(code).second) << code << " listed twice";
    EXPECT_EQ(code.find_first_not_of("abcdefghijklmnopqrstuvwxyz_"), std::string_view::npos)
        << code;
    // The emptiness test must come first, since front and back may not be called on an empty view.
    EXPECT_FALSE(code.empty() || code.front() == '_' || code.back() == '_') << code;
  }
  // An empty or cut-down table would pass the loop above without a single failure, so the number
  // of codes is checked as well.
  EXPECT_GT(seen.size(), 50u) << "the table lost its rows";
}

TEST(ProblemTest, ErrorReplyIsADocumentOnlyWhenAsked) {
  // This writer was never told to answer with documents, so it shows the default: the message as
  // plain text with a line break added.
  http::ResponseWriter plain;
  http::Error(plain, 404, "Booking not found");
  EXPECT_EQ(plain.Status(), 404);
  EXPECT_EQ(plain.Header().Get("Content-Type"), "text/plain; charset=utf-8");
  EXPECT_EQ(plain.Body(), "Booking not found\n");

  http::ResponseWriter asked;
  // The choice is made on the writer before the error is written, and Error then follows it. The
  // quotes in the id show that it is escaped, as an unescaped one would make the body invalid
  // JSON.
  asked.AnswerErrorsAsProblems("req-\"1\"");
  // Set before Error runs, because the point is that Error leaves a value it finds in place.
  asked.Header().Set("Retry-After", "5");
  http::Error(asked, 503, "Service Unavailable");
  EXPECT_EQ(asked.Status(), 503);
  EXPECT_EQ(asked.Header().Get("Content-Type"), "application/problem+json");
  EXPECT_EQ(asked.Header().Get("X-Content-Type-Options"), "nosniff");
  EXPECT_EQ(asked.Header().Get("Retry-After"), "5") << "a handler's own Retry-After stays";
  ASSERT_FALSE(asked.Body().empty());
  EXPECT_EQ(asked.Body().back(), '\n');
  // Parsed before comparing, so the order of members and the spacing do not matter, but an extra
  // or missing member does.
  json document = json::parse(asked.Body());
  EXPECT_EQ(document, json({{"type", "about:blank"},
                            {"title", "Service Unavailable"},
                            {"status", 503},
                            {"detail", "Service Unavailable"},
                            {"code", "service_unavailable"},
                            {"request_id", "req-\"1\""}}));
}

// The API documents (bundled at build time) list exactly the codes the table can give.
TEST(ProblemTest, ApiDocumentsListEveryCode) {
  // Compared as whole sets, so the test fails both for a code the documents leave out and for one
  // they list that the table no longer has.
  std::set<std::string> codes(http::ErrorCodes().begin(), http::ErrorCodes().end());
  for (std::string name : {"portfolio", "bookings"}) {
    std::ifstream file(std::string(BUILD_DIR) + "/api/" + name + ".openapi.json");
    // Stops here when the file cannot be opened, since parsing an unreadable stream would throw
    // and hide the reason.
    ASSERT_TRUE(file) << name << ": the bundled document is missing; build the api target";
    json document = json::parse(file);
    // On a document that is not const, operator[] adds a null for a missing key, so a schema
    // without this path ends as a null without "enum" and fails the next check with its message.
    const json& code = document["components"]["schemas"]["Problem"]["properties"]["code"];
    ASSERT_TRUE(code.contains("enum")) << name << ": Problem.code has no enum";
    // The set ignores the order of the enum, so the documents may list the codes in any order.
    std::set<std::string> listed = code["enum"].get<std::set<std::string>>();
    EXPECT_EQ(listed, codes) << name << ": the documented codes differ from the table";
  }
}

}  // namespace
