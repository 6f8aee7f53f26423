// Cross-origin replies and preflights over real HTTP, with and without listed origins.
#include <gtest/gtest.h>

#include <cstdlib>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "backend/config/common_settings.h"
#include "backend/http/server.h"
#include "tests/support/http.h"

namespace {

using Fields = std::vector<std::pair<std::string, std::string>>;

// These are in the form browsers send in Origin: scheme, host and optional port, with no path or
// trailing slash. The tests build their near misses from this one by appending to it.
const std::string kListed = "https://studio.example";
const std::string kAlsoListed = "http://localhost:5173";
// Never passed to withOrigins, so a reply to it must carry no CORS field.
const std::string kUnlisted = "https://elsewhere.example";

void ok(http::ResponseWriter& w, http::Request&) { http::WriteJSONValue(w, std::string("ok")); }

// The Allow values expected below follow from this table: methods in the order registered for a
// path, then HEAD if GET is among them, then OPTIONS. Reordering or adding routes changes those
// strings. /upload takes POST alone, to cover a path without HEAD.
http::Router makeRouter() {
  http::Router router;
  router.Handle("GET", "/items", ok);
  router.Handle("POST", "/items", ok);
  router.Handle("GET", "/items/{id}", ok);
  router.Handle("PUT", "/items/{id}", ok);
  router.Handle("DELETE", "/items/{id}", ok);
  router.Handle("POST", "/upload", ok);
  return router;
}

// Only the origin list differs from the server's defaults.
http::ServerOptions withOrigins(std::vector<std::string> origins) {
  http::ServerOptions options;
  options.cors.allowedOrigins = std::move(origins);
  return options;
}

// Every Access-Control-* field of a reply, as "Name: value" lines.
std::vector<std::string> corsFields(const testsupport::Reply& reply) {
  std::vector<std::string> fields;
  for (const auto& [name, value] : reply.headers.All()) {
    // The prefix is 15 characters long, and the size test asks for at least one more after it.
    // Case is ignored because HTTP field names are case-insensitive, so a field spelled in lower
    // case can't slip past the tests that expect none.
    if (name.size() > 15 && http::EqualsIgnoreCase(name.substr(0, 15), "Access-Control-")) {
      fields.push_back(name + ": " + value);
    }
  }
  return fields;
}

class CorsTest : public ::testing::Test {
 protected:
  // Built anew for each test and, as a fixture member, outlives the server a test body creates
  // from it.
  http::Router router_ = makeRouter();
};

// An origin must match as a whole: the listed one with "/x" or ":8443" appended gets nothing,
// which a prefix comparison would let through. Letter case doesn't count, but the reply repeats
// the origin as sent, since browsers compare it exactly with their own. The 404 and 405 cases need
// the fields too, or a page's script couldn't read the error.
TEST_F(CorsTest, OnlyListedOriginsAreNamed) {
  testsupport::TestServer server(router_, withOrigins({kListed, kAlsoListed}));
  struct Case {
    std::string name, method, target;
    Fields headers;
    int status;
    std::string allowOrigin;  // "": no CORS field at all
  } cases[] = {
      {"listed origin", "GET", "/items", {{"Origin", kListed}}, 200, kListed},
      {"second listed origin", "GET", "/items/7", {{"Origin", kAlsoListed}}, 200, kAlsoListed},
      {"listed origin, write", "DELETE", "/items/7", {{"Origin", kListed}}, 200, kListed},
      {"listed origin, unknown path", "GET", "/nothing", {{"Origin", kListed}}, 404, kListed},
      {"listed origin, wrong method", "PATCH", "/items", {{"Origin", kListed}}, 405, kListed},
      {"listed origin, other case",
       "GET",
       "/items",
       {{"Origin", "HTTPS://Studio.Example"}},
       200,
       "HTTPS://Studio.Example"},
      {"unlisted origin", "GET", "/items", {{"Origin", kUnlisted}}, 200, ""},
      {"listed origin with a path", "GET", "/items", {{"Origin", kListed + "/x"}}, 200, ""},
      {"listed host, other port", "GET", "/items", {{"Origin", kListed + ":8443"}}, 200, ""},
      {"opaque origin", "GET", "/items", {{"Origin", "null"}}, 200, ""},
      {"no origin", "GET", "/items", {}, 200, ""},
  };
  for (const auto& c : cases) {
    auto reply = server.Send(c.method, c.target, c.headers);
    EXPECT_EQ(reply.status, c.status) << c.name;
    // Expected even for unlisted and absent origins: a cache could otherwise store a reply without
    // CORS fields and serve it to a listed origin.
    EXPECT_EQ(reply.headers.Get("Vary"), "Origin") << c.name << ": replies differ by origin";
    if (c.allowOrigin.empty()) {
      EXPECT_EQ(corsFields(reply), std::vector<std::string>{}) << c.name;
      continue;
    }
    EXPECT_EQ(reply.headers.Get("Access-Control-Allow-Origin"), c.allowOrigin) << c.name;
    // Browsers hide most reply headers from scripts unless they are listed here. The text is
    // compared exactly, so order and spacing count.
    EXPECT_EQ(reply.headers.Get("Access-Control-Expose-Headers"),
              "X-Request-Id, Retry-After, Content-Disposition, Allow, Idempotent-Replayed")
        << c.name;
    EXPECT_FALSE(reply.headers.Has("Access-Control-Allow-Credentials"))
        << c.name << ": tokens travel in a header, never in cookies";
  }
}

// The answer depends on the path, not on the method asked about: a preflight for DELETE on /upload
// still gets 204 with "POST, OPTIONS", and it is the browser that then withholds the request.
TEST_F(CorsTest, PreflightNamesThePathsMethodsForEveryMethod) {
  testsupport::TestServer server(router_, withOrigins({kListed}));
  struct Path {
    std::string target, allow;
  } paths[] = {
      {"/items", "GET, POST, HEAD, OPTIONS"},
      {"/items/abc", "GET, PUT, DELETE, HEAD, OPTIONS"},
      {"/upload", "POST, OPTIONS"},
  };
  for (const auto& p : paths) {
    // Spelling out std::string converts the literals, which the concatenation below needs.
    for (const std::string method : {"GET", "POST", "PUT", "DELETE", "HEAD"}) {
      std::string name = "preflight of " + method + " " + p.target;
      auto reply = server.Send("OPTIONS", p.target,
                               {{"Origin", kListed},
                                {"Access-Control-Request-Method", method},
                                {"Access-Control-Request-Headers", "authorization,content-type"}});
      EXPECT_EQ(reply.status, 204) << name;
      EXPECT_EQ(reply.body, "") << name;
      EXPECT_EQ(reply.headers.Get("Allow"), p.allow) << name;
      EXPECT_EQ(reply.headers.Get("Access-Control-Allow-Origin"), kListed) << name;
      EXPECT_EQ(reply.headers.Get("Access-Control-Allow-Methods"), p.allow) << name;
      // The full fixed list comes back, not an echo of the two names requested.
      EXPECT_EQ(reply.headers.Get("Access-Control-Allow-Headers"),
                "Authorization, Content-Type, X-Request-Id, Idempotency-Key")
          << name;
      // In seconds: a browser may reuse the answer for ten minutes.
      EXPECT_EQ(reply.headers.Get("Access-Control-Max-Age"), "600") << name;
      EXPECT_EQ(reply.headers.Get("Vary"), "Origin") << name;
    }
  }
}

// OPTIONS still answers with the path's methods when CORS doesn't apply, so a 204 alone doesn't
// mean that a preflight was granted. The unknown path stays 404 with no Allow value.
TEST_F(CorsTest, OptionsWithoutAListedPreflightGetsOnlyAllow) {
  testsupport::TestServer server(router_, withOrigins({kListed}));
  struct Case {
    std::string name, target;
    Fields headers;
    int status;
    std::string allow;
  } cases[] = {
      {"preflight from an unlisted origin",
       "/items",
       {{"Origin", kUnlisted}, {"Access-Control-Request-Method", "POST"}},
       204,
       "GET, POST, HEAD, OPTIONS"},
      {"plain OPTIONS", "/items/1", {}, 204, "GET, PUT, DELETE, HEAD, OPTIONS"},
      {"preflight without an origin",
       "/items",
       {{"Access-Control-Request-Method", "POST"}},
       204,
       "GET, POST, HEAD, OPTIONS"},
      {"preflight of an unknown path",
       "/nothing",
       {{"Origin", kUnlisted}, {"Access-Control-Request-Method", "GET"}},
       404,
       ""},
  };
  for (const auto& c : cases) {
    auto reply = server.Send("OPTIONS", c.target, c.headers);
    EXPECT_EQ(reply.status, c.status) << c.name;
    EXPECT_EQ(reply.headers.Get("Allow"), c.allow) << c.name;
    EXPECT_EQ(corsFields(reply), std::vector<std::string>{}) << c.name;
  }
  // A listed origin without the preflight's method header: an ordinary request.
  auto reply = server.Send("OPTIONS", "/items", {{"Origin", kListed}});
  EXPECT_EQ(reply.status, 204) << "OPTIONS from a listed origin";
  // The origin is named as on any other reply; only the preflight fields are left out.
  EXPECT_EQ(reply.headers.Get("Access-Control-Allow-Origin"), kListed) << "OPTIONS, listed";
  EXPECT_FALSE(reply.headers.Has("Access-Control-Allow-Methods"))
      << "no preflight answer without Access-Control-Request-Method";
}

TEST_F(CorsTest, NoListedOriginChangesNothing) {
  testsupport::TestServer server(router_);
  // A listed-looking origin, a full preflight and no headers at all, each sent as GET and as
  // OPTIONS. The header count (1, 2 or 0) tells the runs apart in failure messages.
  for (const Fields& headers :
       {Fields{{"Origin", kListed}},
        Fields{{"Origin", kListed}, {"Access-Control-Request-Method", "GET"}}, Fields{}}) {
    for (const std::string method : {"GET", "OPTIONS"}) {
      auto reply = server.Send(method, "/items", headers);
      std::string name = method + " with " + std::to_string(headers.size()) + " header(s)";
      EXPECT_EQ(reply.status, method == "GET" ? 200 : 204) << name;
      EXPECT_EQ(corsFields(reply), std::vector<std::string>{}) << name;
      // With no origins configured, replies don't vary by origin, so caches need no warning.
      EXPECT_FALSE(reply.headers.Has("Vary")) << name;
    }
  }
}

// The last value splits at its commas into four pieces. Two are blank and dropped; the others lose
// their surrounding spaces, and the first its trailing slash, without which it can match what a
// browser sends.
TEST(CorsSettingTest, OriginsComeFromTheSetting) {
  struct Case {
    std::optional<std::string> value;  // none: unset
    std::vector<std::string> origins;
  } cases[] = {
      {std::nullopt, {}},
      {"", {}},
      {"https://studio.example", {"https://studio.example"}},
      {" https://studio.example/ , ,http://localhost:5173,",
       {"https://studio.example", "http://localhost:5173"}},
  };
  for (const auto& c : cases) {
    std::map<std::string, std::string> values;
    // Leaves the key out entirely for nullopt, so unset and set-but-empty are tested separately;
    // both must give no origins.
    if (c.value) values["CORS_ALLOWED_ORIGINS"] = *c.value;
    config::Reader reader(config::Values(values));
    EXPECT_EQ(config::ReadServing(reader, 8080).server.cors.allowedOrigins, c.origins)
        << "CORS_ALLOWED_ORIGINS=\"" << c.value.value_or("(unset)") << "\"";
  }
}

}  // namespace
