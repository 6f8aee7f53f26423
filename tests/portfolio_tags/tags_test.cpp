/*
 * Checks the tag suggestion route, GET /api/portfolio/tags, from the HTTP request down to the SQL
 * it runs. Tests that need rows insert them straight into the scratch database, then request the
 * route through the test server and compare status, body or parsed names. The expected lists and
 * counts hold only if a test starts with an empty tags table. Together the cases pin down prefix
 * matching, pattern characters, the cap on results, the length limit and the replies on failure.
 */
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "backend/handlers/portfolio/images.h"
#include "tests/support/routes.h"

namespace {

class TagSuggestionsTest : public testsupport::RoutesTest {
 protected:
  TagSuggestionsTest() : RoutesTest(testsupport::GalleryRoutes) {}
  void addTags(std::initializer_list<std::string> names) {
    for (const auto& name : names) Scratch().Query({}, "INSERT INTO tags (name) VALUES ($1)", name);
  }
  // The names of the reply, in order.
  std::vector<std::string> names(const std::string& target) {
    // EXPECT is used because ASSERT cannot return from a function with a result. A body that is
    // not JSON makes parse throw, which also fails the test.
    auto reply = server_->Send("GET", target);
    EXPECT_EQ(reply.status, 200) << target;
    EXPECT_EQ(reply.headers.Get("Content-Type"), "application/json");
    std::vector<std::string> out;
    auto json = nlohmann::json::parse(reply.body);
    for (const auto& tag : json) {
      EXPECT_TRUE(tag["id"].is_number_integer());
      out.push_back(tag["name"]);
    }
    return out;
  }
};

using Names = std::vector<std::string>;

TEST_F(TagSuggestionsTest, EmptyRegisterGivesAnEmptyList) {
  auto reply = server_->Send("GET", "/api/portfolio/tags?q=x");
  EXPECT_EQ(reply.status, 200);
  EXPECT_EQ(reply.body, "[]\n");
  EXPECT_EQ(server_->Send("GET", "/api/portfolio/tags").body, "[]\n");
}

TEST_F(TagSuggestionsTest, CaseInsensitivePrefixMatchInNameOrder) {
  // "supernatural" holds "nat" but does not begin with it, so it must stay out of the results.
  addTags({"nature:forest", "Nature:ocean", "color:green", "supernatural", "nat"});
  // The order is the database collation's.
  Names expected;
  for (const auto& row : Scratch().Query({},
                                         "SELECT name FROM tags WHERE name IN ('nat', "
                                         "'nature:forest', 'Nature:ocean') ORDER BY name"))
    expected.push_back(row[0].as<std::string>());
  EXPECT_EQ(names("/api/portfolio/tags?q=Nat"), expected);
  // With q given twice the first value counts, so "color" has no effect.
  EXPECT_EQ(names("/api/portfolio/tags?q=nat&q=color"), expected);
  EXPECT_EQ(names("/api/portfolio/tags?q=color:"), (Names{"color:green"}));
  EXPECT_EQ(names("/api/portfolio/tags?q=zzz"), Names{});
}

TEST_F(TagSuggestionsTest, WildcardsInTheQueryActAsPatterns) {
  addTags({"a_b", "axb", "a%b", "b"});
  // "%25" decodes to "%", so even "b" matches.
  EXPECT_EQ(names("/api/portfolio/tags?q=%25").size(), 4u);
  EXPECT_EQ(names("/api/portfolio/tags?q=_").size(), 4u);
  EXPECT_EQ(names("/api/portfolio/tags?q=a_b").size(), 3u);  // "_" matches any one character
  EXPECT_EQ(names("/api/portfolio/tags?q=a%5C_b"), (Names{"a_b"}));  // a backslash escapes it
}

TEST_F(TagSuggestionsTest, AtMostTwentyNames) {
  // The zero padding makes text order equal number order: of tag00 to tag24, the first twenty end
  // at tag19.
  for (int i = 0; i < 25; ++i)
    addTags({"tag" + std::string(i < 10 ? "0" : "") + std::to_string(i)});
  auto all = names("/api/portfolio/tags");
  ASSERT_EQ(all.size(), 20u);
  EXPECT_EQ(all.front(), "tag00");
  EXPECT_EQ(all.back(), "tag19");
}

TEST_F(TagSuggestionsTest, DatabaseFailureIs500) {
  Scratch().Query({}, "ALTER TABLE tags RENAME TO tags_away");
  auto reply = server_->Send("GET", "/api/portfolio/tags");
  // The table gets its name back before the checks, so later tests find it again.
  Scratch().Query({}, "ALTER TABLE tags_away RENAME TO tags");
  EXPECT_EQ(reply.status, 500);
  EXPECT_EQ(reply.body, "Internal server error\n");
}

TEST_F(TagSuggestionsTest, APrefixOverTwoHundredFiftySixBytesIsRefused) {
  std::string name = std::string(255, 'a') + "\xc3\xa9";  // 257 bytes, 256 characters
  addTags({std::string(256, 'a'), name});
  EXPECT_EQ(names("/api/portfolio/tags?q=" + std::string(256, 'a')), Names{std::string(256, 'a')});
  std::string wildcards;  // 300 "%", each matching any run of characters
  for (int i = 0; i < 300; ++i) wildcards += "%25";
  // The limit applies to decoded bytes: "%C3%A9" counts as two, giving 257, and the 900 characters
  // of wildcards count as 300.
  for (const std::string& q :
       {std::string(257, 'a'), std::string(255, 'a') + "%C3%A9", wildcards}) {
    auto reply = server_->Send("GET", "/api/portfolio/tags?q=" + q);
    EXPECT_EQ(reply.status, 400) << q.size();
    EXPECT_EQ(reply.body, "input exceeds maximum length of 256 characters\n") << q.size();
    EXPECT_EQ(reply.headers.Get("Content-Type"), "text/plain; charset=utf-8");
  }
}

TEST_F(TagSuggestionsTest, ANulInTheQueryFailsInsteadOfMatchingLess) {
  addTags({"na"});
  // Bound up to the NUL, "na%00x" would be the exact match "na".
  auto reply = server_->Send("GET", "/api/portfolio/tags?q=na%00x");
  EXPECT_EQ(reply.status, 500);
  EXPECT_EQ(reply.body, "Internal server error\n");
}

}  // namespace
