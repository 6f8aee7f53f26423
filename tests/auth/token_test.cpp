/*
 * Checks HS256 tokens from the signature up to the access checks on a request. The first tests
 * call the signing authority directly, with a stored example and with tokens that each break one
 * rule, and hand it fixed instants so that expiry does not depend on the clock. Then come the
 * exact claims of GenerateToken and the refusal of an empty key. The last tests run a request
 * through Authenticate, which leaves the identity in the request's context, and then through
 * RequireUser and RequireAdmin, which read it; checkCaller keeps that order.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <nlohmann/json.hpp>

#include "backend/auth/hs256.h"
#include "backend/auth/token_auth.h"
#include "backend/crypto/hmac.h"
#include "backend/http/request.h"
#include "backend/http/response.h"
#include "backend/mw/auth.h"
#include "tests/support/testdata.h"

namespace {

using nlohmann::json;
using std::chrono::seconds;
using std::chrono::system_clock;

system_clock::time_point at(long long epochSeconds) {
  return system_clock::time_point(seconds(epochSeconds));
}

TEST(HS256Test, RFC7515ExampleVerifiesAndSigns) {
  auto a1 = json::parse(testsupport::ReadTestData("jwt/rfc7515-a1.json"));
  auto key = auth::Base64UrlDecode(a1["key_base64url"].get<std::string>());
  // The key is dereferenced from here on, so a failed decode has to stop the test.
  ASSERT_TRUE(key);
  // Signed from the stored signing input and not through Sign, which takes only claims and writes
  // its own header.
  std::string mac = crypto::HmacSha256(*key, a1["signing_input"].get<std::string>());
  EXPECT_EQ(auth::Base64UrlEncode(mac), a1["signature_b64url"]);
  EXPECT_EQ(auth::Base64UrlEncode(a1["header_json"].get<std::string>()), a1["header_b64url"]);

  auth::HS256 authority(*key);
  // One second before "exp" (1300819380), the last whole second at which the token still holds.
  auto claims = authority.Verify(a1["compact"].get<std::string>(), at(1300819379));
  ASSERT_TRUE(claims);
  EXPECT_EQ((*claims)["iss"], "joe");
  EXPECT_EQ((*claims)["exp"], 1300819380);
  EXPECT_EQ((*claims)["http://example.com/is_root"], true);
  // Expired at and after "exp".
  EXPECT_FALSE(authority.Verify(a1["compact"].get<std::string>(), at(1300819380)));
}

TEST(HS256Test, RefusesEverythingButAValidHS256Token) {
  auth::HS256 authority("secret-key");
  // This "exp" lies far beyond the 1700000000 used for checking, so no case below is refused for
  // its age.
  std::string claims = R"({"exp":4102444800,"role":"admin","user_id":"u1"})";
  std::string good = authority.Sign(claims);
  // The unchanged token must pass first; otherwise the refusals below would prove nothing.
  ASSERT_TRUE(authority.Verify(good, at(1700000000)));

  // Builds a token whose signature is correct for the given key and header. With the authority's
  // own key, only the header can be the reason for a refusal.
  auto withHeader = [&](const std::string& header, const std::string& key) {
    std::string input = auth::Base64UrlEncode(header) + "." + auth::Base64UrlEncode(claims);
    return input + "." + auth::Base64UrlEncode(crypto::HmacSha256(key, input));
  };
  // Keeps the last dot, so there are still three parts and the third is empty; the "two parts"
  // case drops the dot as well.
  std::string payloadOnly = good.substr(0, good.rfind('.') + 1);
  struct Case {
    std::string name, token;
  } cases[] = {
      {"alg none, no signature", auth::Base64UrlEncode(R"({"alg":"none","typ":"JWT"})") + "." +
                                     auth::Base64UrlEncode(claims) + "."},
      {"alg none with a signature", withHeader(R"({"alg":"none"})", "secret-key")},
      {"HS512 header", withHeader(R"({"alg":"HS512","typ":"JWT"})", "secret-key")},
      {"lower-case alg", withHeader(R"({"alg":"hs256"})", "secret-key")},
      {"no alg", withHeader(R"({"typ":"JWT"})", "secret-key")},
      {"other key", withHeader(R"({"alg":"HS256","typ":"JWT"})", "other-key")},
      {"empty signature", payloadOnly},
      {"flipped signature byte",
       good.substr(0, good.size() - 2) + (good.back() == 'A' ? "BA" : "AA")},
      {"two parts", good.substr(0, good.rfind('.'))},
      {"four parts", good + ".x"},
      {"not base64", "!!!." + good.substr(good.find('.') + 1)},
      {"empty", ""},
  };
  // Checked at the same instant at which the good token was accepted.
  for (const auto& c : cases) EXPECT_FALSE(authority.Verify(c.token, at(1700000000))) << c.name;
}

TEST(GenerateTokenTest, ClaimsInNameOrderExpiringIn720Hours) {
  auto tokenAuth = auth::Init("generate-test-key");
  // The clock is read before and after the call, so the token's own reading lies between the two.
  // "exp" must then fall from before + 2592000 to after + 2592000, where 2592000 is 720 hours of
  // 3600 seconds.
  auto before = std::chrono::duration_cast<seconds>(system_clock::now().time_since_epoch()).count();
  std::string token = auth::GenerateToken(*tokenAuth, "user-7", "verified_email");
  auto after = std::chrono::duration_cast<seconds>(system_clock::now().time_since_epoch()).count();

  size_t dot1 = token.find('.'), dot2 = token.rfind('.');
  EXPECT_EQ(*auth::Base64UrlDecode(token.substr(0, dot1)), R"({"alg":"HS256","typ":"JWT"})");
  // The middle part lies between the two dots: it starts after the first and is dot2 - dot1 - 1
  // characters long.
  std::string claims = *auth::Base64UrlDecode(token.substr(dot1 + 1, dot2 - dot1 - 1));
  auto parsed = json::parse(claims);
  long long exp = parsed["exp"];
  EXPECT_GE(exp, before + 2592000);
  EXPECT_LE(exp, after + 2592000);
  // Compared as text with the token's own "exp" put in, which fixes the order of the claims and
  // the absence of blanks.
  EXPECT_EQ(claims,
            R"({"exp":)" + std::to_string(exp) + R"(,"role":"verified_email","user_id":"user-7"})");
  EXPECT_TRUE(tokenAuth->Verify(token, system_clock::now()));

  // No text is refused: HTML characters are escaped and invalid UTF-8 becomes U+FFFD.
  std::string odd = auth::GenerateToken(*tokenAuth, "\xff-7", "<a&b>");
  dot1 = odd.find('.'), dot2 = odd.rfind('.');
  claims = *auth::Base64UrlDecode(odd.substr(dot1 + 1, dot2 - dot1 - 1));
  // Starts at the first comma to leave out "exp", which changes with the time of the run.
  EXPECT_EQ(claims.substr(claims.find(",")),
            R"(,"role":"\u003ca\u0026b\u003e","user_id":"\ufffd-7"})");
  EXPECT_TRUE(tokenAuth->Verify(odd, system_clock::now()));
  // Another authority made from the same key accepts the same tokens.
  EXPECT_TRUE(auth::Init("generate-test-key")->Verify(token, system_clock::now()));
}

TEST(InitTest, RefusesToStartWithoutASigningKey) {
  EXPECT_THROW(auth::Init(""), auth::MissingSigningKey);
}

// The authentication step and the access checks, through a request.
struct Caller {
  // The whole header value, scheme included; empty means that the header is not sent.
  std::string authorization;
  int identityStatus;  // 0: identity accepted
  // Compared only when identityStatus is 0. In rows refused with 401 the 0 here is a filler and
  // does not mean that admin access is granted.
  int adminStatus;     // 0: admin accepted
};

// The status and message a step ends the request with; 0 when it lets it through.
std::pair<int, std::string> outcome(void (*step)(const http::Request&), const http::Request& r) {
  // Only StatusError counts as a refusal; an exception of another type passes through and fails
  // the test.
  try {
    step(r);
    return {0, ""};
  } catch (const http::StatusError& e) {
    return {e.status, e.what()};
  }
}

void checkCaller(const std::shared_ptr<const auth::HS256>& tokenAuth, const Caller& c,
                 const std::string& label) {
  http::Headers headers;
  if (!c.authorization.empty()) headers.Set("Authorization", c.authorization);
  http::Request r("GET", "/", headers, nullptr);
  // Runs outside outcome(), so it must not throw, even for a bad or missing token. The refusal is
  // expected from RequireUser afterwards.
  mw::Authenticate{tokenAuth}(r);
  auto [identity, identityMessage] = outcome(mw::RequireUser, r);
  EXPECT_EQ(identity, c.identityStatus) << label;
  // A caller without an identity is not taken on to RequireAdmin.
  if (identity) {
    EXPECT_EQ(identityMessage, "Authentication required") << label;
    return;
  }
  auto [admin, adminMessage] = outcome(mw::RequireAdmin, r);
  EXPECT_EQ(admin, c.adminStatus) << label;
  if (admin) EXPECT_EQ(adminMessage, "Admin access required") << label;
}

TEST(AuthenticateTest, IdentityAndRoleFromTheBearerToken) {
  auto tokenAuth = std::make_shared<const auth::HS256>("authenticate-test-key");
  // For claims that GenerateToken cannot produce, such as a missing or numeric role or an "exp" in
  // the past.
  auto signed_ = [&](const std::string& claims) { return "Bearer " + tokenAuth->Sign(claims); };
  auto token = [&](const std::string& user, const std::string& role) {
    return auth::GenerateToken(*tokenAuth, user, role);
  };
  const std::string future = "4102444800";
  // The role must match "admin" exactly: another case or a trailing blank gives 403. A missing or
  // numeric role still leaves a valid identity, while an empty or numeric user id is no identity
  // at all, even beside an admin role.
  struct Case {
    std::string name;
    Caller caller;
  } cases[] = {
      {"admin", {"Bearer " + token("u1", "admin"), 0, 0}},
      {"customer", {"Bearer " + token("u1", "verified_email"), 0, 403}},
      {"Admin in another case", {"Bearer " + token("u1", "Admin"), 0, 403}},
      {"admin with a blank", {"Bearer " + token("u1", "admin "), 0, 403}},
      {"no role claim", {signed_(R"({"exp":)" + future + R"(,"user_id":"u1"})"), 0, 403}},
      {"numeric role", {signed_(R"({"exp":)" + future + R"(,"role":1,"user_id":"u1"})"), 0, 403}},
      {"empty user id", {"Bearer " + token("", "admin"), 401, 0}},
      {"numeric user id",
       {signed_(R"({"exp":)" + future + R"(,"role":"admin","user_id":7})"), 401, 0}},
      {"expired", {signed_(R"({"exp":1000,"role":"admin","user_id":"u1"})"), 401, 0}},
      {"no header", {"", 401, 0}},
      {"not bearer", {"Basic dTpw", 401, 0}},
      {"lower-case scheme", {"bearer " + token("u1", "admin"), 401, 0}},
      {"foreign key",
       {"Bearer " +
            auth::HS256("other").Sign(R"({"exp":)" + future + R"(,"role":"admin","user_id":"u1"})"),
        401, 0}},
  };
  for (const auto& c : cases) checkCaller(tokenAuth, c.caller, c.name);
}

TEST(AuthenticateTest, PlainTextKeysAreNotTheIdentity) {
  http::Request r("GET", "/", {}, nullptr);
  // The names are plain strings here and not mw::kUserID, so RequireUser must not find them.
  r.Ctx().Set(std::string("user_id"), std::string("u1"));
  r.Ctx().Set(std::string("user_role"), std::string("admin"));
  EXPECT_EQ(outcome(mw::RequireUser, r).first, 401);

  // A value of another type under the right key counts as absent.
  http::Request typed("GET", "/", {}, nullptr);
  // The right key, but an int where a string is expected.
  typed.Ctx().Set(mw::kUserID, 42);
  EXPECT_EQ(outcome(mw::RequireUser, typed).first, 401);
}

}  // namespace
