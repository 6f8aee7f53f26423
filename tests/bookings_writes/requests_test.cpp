/*
 * Feeds JSON texts straight to the parsers of the create, edit and delete booking requests, with
 * no server or database. Accepted bodies are checked member by member, and refused ones only for
 * throwing, whatever the exception type. Missing and null members are let through by the parsers
 * and show up as empty values, so a caller has to check for them afterwards. The last test covers
 * the list of reasons that a cancellation may give.
 */
#include "backend/handlers/bookings/requests.h"

#include <gtest/gtest.h>

#include <stdexcept>

namespace {

using bookings::ParseCreateBookingRequest;
using bookings::ParseDeleteBookingRequest;
using bookings::ParseEditBookingRequest;

TEST(CreateBookingRequestTest, ReadsEveryMember) {
  auto request = ParseCreateBookingRequest(
      R"({"start_time":"2030-05-01T10:30:00+01:00","service_ids":["s1","s2"],"notes":"a<b"})");
  // Asserted rather than expected, because the next lines dereference the optional.
  ASSERT_TRUE(request.startTime);
  EXPECT_EQ(timeutil::FormatRFC3339(*request.startTime), "2030-05-01T10:30:00+01:00");
  // The parsed time keeps both its written offset and its instant: 10:30 at +01:00 is formatted
  // back unchanged, yet stored as 09:30Z.
  EXPECT_EQ(timeutil::FormatForPostgres(request.startTime->instant), "2030-05-01T09:30:00Z");
  EXPECT_EQ(request.serviceIDs, (std::vector<std::string>{"s1", "s2"}));
  EXPECT_EQ(request.notes, "a<b");
}

// An absent member, an explicit null and an empty service list cannot be told apart after parsing.
// Unknown members are ignored.
TEST(CreateBookingRequestTest, NullAndAbsentMembersAreMissing) {
  for (const char* body : {R"({})", R"({"start_time":null,"service_ids":null,"notes":null})",
                           R"({"other":1,"service_ids":[]})"}) {
    SCOPED_TRACE(body);
    auto request = ParseCreateBookingRequest(body);
    EXPECT_FALSE(request.startTime);
    EXPECT_TRUE(request.serviceIDs.empty());
    EXPECT_FALSE(request.notes);
  }
}

// A service listed twice is kept twice, in the order sent; the parser neither sorts nor merges.
TEST(CreateBookingRequestTest, KeepsServiceOrderAndDuplicates) {
  auto request = ParseCreateBookingRequest(R"({"service_ids":["b","a","b"]})");
  EXPECT_EQ(request.serviceIDs, (std::vector<std::string>{"b", "a", "b"}));
}

// Covers lower-case separators, fractions down to nanoseconds and offsets with minutes:
// 10:30:00.25 at -05:30 becomes 16:00:00.25Z.
TEST(CreateBookingRequestTest, AcceptsRFC3339Forms) {
  struct Case {
    const char* text;
    const char* utc;
  } cases[] = {
      {"2030-05-01T10:30:00Z", "2030-05-01T10:30:00Z"},
      {"2030-05-01t10:30:00z", "2030-05-01T10:30:00Z"},
      {"2030-05-01T10:30:00.25-05:30", "2030-05-01T16:00:00.25Z"},
      {"2030-12-31T23:59:59.999999999+00:00", "2030-12-31T23:59:59.999999999Z"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    auto request = ParseCreateBookingRequest(std::string(R"({"start_time":")") + c.text + R"("})");
    ASSERT_TRUE(request.startTime);
    EXPECT_EQ(timeutil::FormatForPostgres(request.startTime->instant), c.utc);
  }
}

TEST(CreateBookingRequestTest, RefusesWhatDoesNotDecode) {
  // Grouped by fault: nothing to read, JSON that is not an object, broken or trailing syntax,
  // times that are not full RFC 3339, members of the wrong type, and text that cannot be stored.
  const char* bodies[] = {
      "",
      "   ",
      "null",
      "[]",
      R"("text")",
      "42",
      "{",
      R"({"start_time":"2030-05-01T10:30:00Z",})",
      R"({"start_time":"2030-05-01T10:30:00Z"} {})",
      R"({"start_time":"2030-05-01T10:30:00"})",   // no offset
      R"({"start_time":"2030-05-01 10:30:00Z"})",  // blank separator
      R"({"start_time":"2030-05-01"})",            // date only
      R"({"start_time":"2030-02-30T10:30:00Z"})",  // no such day
      R"({"start_time":"tomorrow"})",
      R"({"start_time":1893456000})",  // a number
      R"({"start_time":{}})",
      R"({"service_ids":"s1"})",  // not a list
      R"({"service_ids":[1]})",
      R"({"service_ids":["s1",null]})",
      R"({"service_ids":{"0":"s1"}})",
      R"({"notes":5})",
      R"({"notes":["x"]})",
      "{\"notes\":\"\xff\"}",              // invalid UTF-8
      R"({"notes":"before\u0000after"})",  // no text in the database can hold U+0000
      R"({"service_ids":["s1\u0000x"]})",
  };
  for (const char* body : bodies) {
    SCOPED_TRACE(body);
    EXPECT_ANY_THROW(ParseCreateBookingRequest(body));
  }
}

TEST(CreateBookingRequestTest, DeepNestingIsRefusedWithoutCrashing) {
  // The brackets balance, so the syntax is valid and only the depth and the type are wrong. A
  // parser that overflowed its stack would end the whole test program instead of failing one
  // check.
  std::string body = R"({"notes":)" + std::string(60000, '[') + std::string(60000, ']') + "}";
  EXPECT_ANY_THROW(ParseCreateBookingRequest(body));
}

TEST(EditBookingRequestTest, ReadsStartTimeAndIgnoresTheRest) {
  // The service list [1] would make the create parser throw; here it passes because an edit reads
  // only the start time.
  auto request = ParseEditBookingRequest(
      R"({"start_time":"2031-01-02T03:04:05Z","service_ids":[1],"status":"confirmed"})");
  ASSERT_TRUE(request.startTime);
  EXPECT_EQ(timeutil::FormatForPostgres(request.startTime->instant), "2031-01-02T03:04:05Z");
  EXPECT_FALSE(ParseEditBookingRequest(R"({"start_time":null})").startTime);
  EXPECT_ANY_THROW(ParseEditBookingRequest(R"({"start_time":"2031-01-02"})"));
  EXPECT_ANY_THROW(ParseEditBookingRequest(""));
}

TEST(DeleteBookingRequestTest, ReadsReason) {
  EXPECT_EQ(ParseDeleteBookingRequest(R"({"reason":"no_show"})").reason, "no_show");
  // Null and absent both become empty text, unlike the notes of a creation, which stay unset. The
  // empty text is then not a valid reason, as the next test shows.
  EXPECT_EQ(ParseDeleteBookingRequest(R"({"reason":null})").reason, "");
  EXPECT_EQ(ParseDeleteBookingRequest(R"({})").reason, "");
  EXPECT_ANY_THROW(ParseDeleteBookingRequest(R"({"reason":1})"));
  EXPECT_ANY_THROW(ParseDeleteBookingRequest(""));
}

// The match is exact: case, surrounding blanks and a trailing newline all count. Only
// "re-schedule" is spelled with a hyphen, so "re_schedule" is refused.
TEST(CancellationReasonTest, OnlyTheFourExactTexts) {
  struct Case {
    const char* reason;
    bool valid;
  } cases[] = {
      {"client_cancelled", true},
      {"we_cancelled", true},
      {"re-schedule", true},
      {"no_show", true},
      {"", false},
      {"cancelled", false},
      {"pending", false},
      {"confirmed", false},
      {"Client_cancelled", false},
      {" no_show", false},
      {"no_show\n", false},
      {"re_schedule", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.reason);
    EXPECT_EQ(bookings::IsCancellationReason(c.reason), c.valid);
  }
}

}  // namespace
