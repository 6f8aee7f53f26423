// HEAD on every GET route of both programs, over real HTTP: the GET's status
// and header fields, the length of its body, and not one byte of the body.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "backend/ops/health.h"
#include "tests/support/routes.h"

namespace {

// Puts the routes of both programs and the health checks on one router, so that a single server
// and one table of cases cover them all. The fixture passes this function to RoutesTest.
void allRoutes(http::Router& router) {
  testsupport::GalleryRoutes(router);
  testsupport::BookingsRoutes(router);
  ops::RegisterHealth(router, {ops::DatabaseCheck(testsupport::DatabaseTest::ScratchPool())},
                      std::make_shared<std::atomic<bool>>(false));
}

// A reply as it came off the socket: the header section split into fields,
// and whatever followed it.
struct RawReply {
  int status = 0;
  std::vector<std::pair<std::string, std::string>> fields;
  std::string after;
};

// Splits the raw bytes by hand, so that anything sent after the blank line is kept in after
// instead of being dropped by an HTTP client. Input without a complete header leaves status at 0,
// which matches no case.
RawReply parse(const std::string& raw) {
  RawReply reply;
  size_t end = raw.find("\r\n\r\n");
  if (end == std::string::npos || raw.size() < 12) return reply;
  // In "HTTP/1.1 200 OK" the status takes the three characters from index 9, which is why at least
  // 12 are required above.
  reply.status = std::stoi(raw.substr(9, 3));
  reply.after = raw.substr(end + 4);
  size_t line = raw.find("\r\n") + 2;
  // Starts behind the status line. The CRLF that closes the last field is the one found at end, so
  // next equals end there and line moves past it, which stops the loop.
  while (line < end) {
    size_t next = raw.find("\r\n", line);
    std::string field = raw.substr(line, next - line);
    size_t colon = field.find(':');
    // Skips the spaces after the colon; npos means that the field has no value.
    size_t value = field.find_first_not_of(' ', colon + 1);
    reply.fields.emplace_back(field.substr(0, colon),
                              value == std::string::npos ? "" : field.substr(value));
    line = next + 2;
  }
  return reply;
}

// The fields that may differ from one request to the next.
bool perRequest(const std::string& name) {
  // The GET and the HEAD are two requests, so their ids and times may differ without either reply
  // being wrong.
  return http::EqualsIgnoreCase(name, "X-Request-Id") || http::EqualsIgnoreCase(name, "Date");
}

// Makes two replies comparable whatever the order of their fields and the case of their names;
// values are left as they are. A multiset keeps repeats, so a field sent twice by one reply and
// once by the other still counts as a difference.
std::multiset<std::string> comparable(const std::vector<std::pair<std::string, std::string>>& all) {
  std::multiset<std::string> fields;
  for (const auto& [name, value] : all) {
    if (perRequest(name)) continue;
    std::string lower = name;
    std::transform(lower.begin(), lower.end(), lower.begin(), ::tolower);
    fields.insert(lower + ": " + value);
  }
  return fields;
}

class HeadTest : public testsupport::RoutesTest {
 protected:
  HeadTest() : RoutesTest(allRoutes) {}
};

TEST_F(HeadTest, EveryGetRouteAnswersHeadWithoutABody) {
  // The rows below give the routes with an {id} something to find, so their 200 replies have a
  // real body whose length HEAD must report. The ids come back as text to go straight into targets
  // and tokens.
  std::string customer = Scratch()
                             .Query({},
                                    "INSERT INTO users (account_role) VALUES "
                                    "('verified_email') RETURNING id")[0][0]
                             .as<std::string>();
  std::string service = Scratch()
                            .Query({},
                                   "INSERT INTO services (name, price, duration_minutes) "
                                   "VALUES ('Cut', 40, 45) RETURNING id")[0][0]
                            .as<std::string>();
  std::string booking = Scratch()
                            .Query({},
                                   "INSERT INTO bookings (user_id, start_time) VALUES "
                                   "($1, now() + interval '3 days') RETURNING id",
                                   customer)[0][0]
                            .as<std::string>();
  Scratch().Query({}, "INSERT INTO booking_services (booking_id, service_id) VALUES ($1, $2)",
                  booking, service);
  // The number in the file name is the id that the single-image case asks for, and the tag
  // style:bw is the one the list case filters by.
  Scratch().Query({},
                  "INSERT INTO images (url, thumbnail_url, tag_names) VALUES "
                  "('http://s/portfolio/1700000000000000001.jpg', "
                  "'http://s/portfolio/1700000000000000001_thumb.jpg', '{style:bw,colour:red}')");

  // The pattern must equal the registered route's text, as the coverage check compares the two;
  // target is what is really requested. Without a caller no Authorization field is sent, and a
  // case that names no role gets verified_email.
  struct Case {
    std::string pattern, target;
    std::optional<std::string> caller;
    int status;
    std::string role = "verified_email";
  } cases[] = {
      {"/healthz", "/healthz", std::nullopt, 200},
      {"/readyz", "/readyz", std::nullopt, 200},
      {"/api/portfolio/images", "/api/portfolio/images?tags=style:bw", std::nullopt, 200},
      {"/api/portfolio/images", "/api/portfolio/images?tag=" + std::string(300, 'x'), std::nullopt,
       400},
      {"/api/portfolio/images/{id}", "/api/portfolio/images/1700000000000000001", std::nullopt,
       200},
      {"/api/portfolio/images/{id}", "/api/portfolio/images/999", std::nullopt, 404},
      {"/api/portfolio/filters", "/api/portfolio/filters", std::nullopt, 200},
      {"/api/portfolio/tags", "/api/portfolio/tags?q=st", std::nullopt, 200},
      {"/api/bookings", "/api/bookings", customer, 200},
      {"/api/bookings", "/api/bookings", std::nullopt, 401},
      {"/api/bookings/{id}", "/api/bookings/" + booking, customer, 200},
      {"/api/bookings/{id}", "/api/bookings/000000000000", customer, 404},
      {"/api/bookings/{id}/calendar", "/api/bookings/" + booking + "/calendar", customer, 200},
      {"/api/services", "/api/services", std::nullopt, 200},
      {"/api/opening-hours", "/api/opening-hours", std::nullopt, 200},
      {"/api/availability",
       "/api/availability?service_ids=" + service + "&from=2030-01-07&to=2030-01-08", std::nullopt,
       200},
      {"/api/availability", "/api/availability?from=2030-01-07&to=2030-01-08", std::nullopt, 400},
      {"/api/admin/bookings", "/api/admin/bookings?from=2030-01-07", customer, 200, "admin"},
      {"/api/admin/bookings", "/api/admin/bookings", customer, 403},
      {"/api/admin/notifications", "/api/admin/notifications", customer, 200, "admin"},
      {"/api/admin/notifications", "/api/admin/notifications", std::nullopt, 401},
      // The stream's 200 stays open, so only its refusals are compared here; its HEAD with the
      // stream's own header is checked beside the stream (event_stream_test.cpp).
      {"/api/admin/notifications/stream", "/api/admin/notifications/stream", std::nullopt, 401},
      {"/api/admin/notifications/stream", "/api/admin/notifications/stream", customer, 403},
  };

  std::set<std::string> covered;
  for (const auto& c : cases) covered.insert(c.pattern);
  // Compares the table with the routes actually registered, so a new GET route without a case
  // fails here. EXPECT rather than ASSERT reports all the uncovered routes in one run.
  for (const http::Route& route : router_.Routes()) {
    if (route.method == "GET") {
      EXPECT_TRUE(covered.count(route.pattern)) << "no HEAD case for GET " << route.pattern;
    }
  }

  for (const auto& c : cases) {
    std::vector<std::pair<std::string, std::string>> headers;
    std::string authorization;
    if (c.caller) {
      authorization = testsupport::BearerFor(*c.caller, c.role);
      headers.emplace_back("Authorization", authorization);
    }
    // The GET reply is the reference for everything below, so a wrong status here stops the test
    // instead of comparing HEAD with the wrong reply.
    auto get = server_->Send("GET", c.target, headers);
    ASSERT_EQ(get.status, c.status) << "GET " << c.target;

    // Written out as raw text so that the reply can be examined byte for byte, with the same
    // credentials as the GET.
    std::string request = "HEAD " + c.target + " HTTP/1.1\r\nHost: 127.0.0.1\r\n";
    if (c.caller) request += "Authorization: " + authorization + "\r\n";
    request += "Connection: close\r\n\r\n";
    RawReply head = parse(testsupport::SendRaw(server_->Port(), request));
    EXPECT_EQ(head.status, c.status) << "HEAD " << c.target;
    EXPECT_EQ(head.after, "") << "HEAD " << c.target << " sent a body";
    EXPECT_EQ(comparable(head.fields), comparable(get.headers.All()))
        << "HEAD " << c.target << ": the GET's header fields";
    // Stays empty when the field is missing, which differs even from the "0" of an empty body, so
    // leaving out Content-Length fails too.
    std::string length;
    for (const auto& [name, value] : head.fields) {
      if (http::EqualsIgnoreCase(name, "Content-Length")) length = value;
    }
    EXPECT_EQ(length, std::to_string(get.body.size()))
        << "HEAD " << c.target << ": the length of the GET's body";
  }
}

}  // namespace
