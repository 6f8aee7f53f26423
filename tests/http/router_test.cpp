/*
 * Checks query parsing, route lookup and the request context by calling them directly, without a
 * server or a socket. Lookup results come back as a Match: either a route with its decoded
 * parameters, or a null route with the status to answer and the Allow list. Handlers are
 * registered but not run.
 */
#include <gtest/gtest.h>

#include "backend/http/request.h"
#include "backend/http/router.h"

namespace {

void noop(http::ResponseWriter&, http::Request&) {}

TEST(QueryTest, FirstValueWinsAndUndecodablePairsAreSkipped) {
  // Pairs that can't be decoded are dropped whole, whether the fault is in the name (%gg) or the
  // value (%zz), and so is a pair holding a semicolon. Six names remain: a, b, c, d, e and the
  // empty one.
  auto q = http::ParseQuery("a=1&a=2&b=x+y%21&c&bad=%zz&%gg=1&d=%41&semi=1;2&=empty&e=");
  EXPECT_EQ(q.at("a"), "1");
  EXPECT_EQ(q.at("b"), "x y!");
  EXPECT_EQ(q.at("c"), "");
  EXPECT_EQ(q.at("d"), "A");
  EXPECT_EQ(q.at("e"), "");
  EXPECT_EQ(q.at(""), "empty");
  EXPECT_EQ(q.count("bad"), 0u);
  EXPECT_EQ(q.count("semi"), 0u);
  EXPECT_EQ(q.size(), 6u);

  // Names are decoded like values: filter%5Bcolor%5D is found as filter[color].
  http::Request r("GET", "/p?filter%5Bcolor%5D=red&q=%25", {}, nullptr);
  EXPECT_EQ(r.Path(), "/p");
  EXPECT_EQ(r.Query("filter[color]"), "red");
  EXPECT_EQ(r.Query("q"), "%");
  // A missing name gives an empty string, just as one sent without a value does.
  EXPECT_EQ(r.Query("missing"), "");
}

TEST(RouterTest, MatchesMethodAndPathWithParameters) {
  http::Router router;
  router.Handle("GET", "/api/bookings", noop);
  router.Handle("POST", "/api/bookings", noop);
  router.Handle("GET", "/api/bookings/{id}", noop);
  router.Handle("DELETE", "/api/bookings/{id}", noop);
  router.Handle("GET", "/api/bookings/{id}/calendar", noop);

  struct Case {
    std::string method, path;
    int status;  // 0: matched
    std::string id, allow;
    std::string pattern = "";  // of the matched route, when given
  } cases[] = {
      {"GET", "/api/bookings", 0, "", ""},
      {"GET", "/api/bookings/abc123", 0, "abc123", ""},
      {"GET", "/api/bookings/a%2Fb", 0, "a/b", ""},
      {"GET", "/api/bookings/x/calendar", 0, "x", ""},
      // An empty parameter reaches the handler, which answers for it.
      {"GET", "/api/bookings/", 0, "", ""},
      {"GET", "/api/bookings//calendar", 0, "", ""},
      {"PUT", "/api/bookings/abc", 405, "", "GET, DELETE, HEAD, OPTIONS"},
      {"PATCH", "/api/bookings", 405, "", "GET, POST, HEAD, OPTIONS"},
      // HEAD runs the path's GET route; OPTIONS is answered without one.
      {"HEAD", "/api/bookings/x/calendar", 0, "x", "", "/api/bookings/{id}/calendar"},
      {"HEAD", "/api/bookings", 0, "", "", "/api/bookings"},
      {"OPTIONS", "/api/bookings/abc", 204, "", "GET, DELETE, HEAD, OPTIONS"},
      {"OPTIONS", "/api/bookings/x/calendar", 204, "", "GET, HEAD, OPTIONS"},
      {"OPTIONS", "/api/nothing", 404, "", ""},
      {"HEAD", "/api/nothing", 404, "", ""},
      {"GET", "/api/booking", 404, "", ""},
      {"GET", "/api/bookings/x/calendar/extra", 404, "", ""},
      {"GET", "/api/bookings/%zz", 404, "", ""},
      {"GET", "", 404, "", ""},
  };
  for (const auto& c : cases) {
    http::Match m = router.Find(c.method, c.path);
    EXPECT_EQ(m.status, c.status) << c.method << " " << c.path;
    if (c.status == 0) {
      ASSERT_NE(m.route, nullptr);
      // Stays empty when the route has no parameter, so those rows and the ones with an empty
      // parameter expect the same value.
      std::string id;
      for (auto& [k, v] : m.params)
        if (k == "id") id = v;
      // "a%2Fb" arrives as "a/b" and still matches {id}, so the path is split into segments before
      // it is decoded; the other way round it would have one segment too many.
      EXPECT_EQ(id, c.id) << c.path;
      if (!c.pattern.empty()) EXPECT_EQ(m.route->pattern, c.pattern) << c.method << " " << c.path;
    } else {
      EXPECT_EQ(m.route, nullptr);
      // The list gives the path's registered methods in the order of registration, then HEAD if
      // GET is among them, then OPTIONS.
      EXPECT_EQ(m.allow, c.allow) << c.path;
    }
  }
}

TEST(RouterTest, RoutesOfTheirOwnForHeadAndOptionsComeFirst) {
  http::Router router;
  router.Handle("GET", "/files", noop);
  router.Handle("HEAD", "/files", noop);
  router.Handle("OPTIONS", "/files", noop);
  router.Handle("POST", "/upload", noop);
  for (const std::string method : {"HEAD", "OPTIONS"}) {
    http::Match m = router.Find(method, "/files");
    ASSERT_NE(m.route, nullptr) << method;
    // HEAD without a route of its own would return the GET route, so the method of the route found
    // shows which of the two was chosen.
    EXPECT_EQ(m.route->method, method) << "the route registered for " << method;
  }
  // A path without GET has no HEAD.
  http::Match head = router.Find("HEAD", "/upload");
  EXPECT_EQ(head.status, 405) << "HEAD on a path without GET";
  EXPECT_EQ(head.allow, "POST, OPTIONS") << "Allow of a path without GET";
  EXPECT_EQ(router.Find("PUT", "/files").allow, "GET, HEAD, OPTIONS")
      << "methods registered on the path are named once";
}

TEST(ContextTest, KeysOfDifferentTypesDoNotCollide) {
  // Carries the same text as the std::string key below, so that only the type tells the two keys
  // apart.
  struct KeyA {
    std::string_view t;
    std::string_view text() const { return t; }
  };
  context::Context ctx;
  ctx.Set(KeyA{"user_id"}, std::string("42"));
  // Looked up with a second KeyA object: the key is found by its value, not by its identity.
  EXPECT_NE(ctx.Get(KeyA{"user_id"}), nullptr);
  EXPECT_EQ(ctx.Get(std::string("user_id")), nullptr);
  ctx.Set(std::string("user_id"), std::string("7"));
  // Storing "7" under the string key must leave the KeyA entry alone.
  EXPECT_EQ(std::any_cast<std::string>(*ctx.Get(KeyA{"user_id"})), "42");
}

}  // namespace
