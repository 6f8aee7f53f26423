// GET /api/portfolio/filters: the counted values of every tag category for the current search,
// with and without active filters, against the scratch database.
#include <map>

#include "tests/portfolio_reads/gallery.h"

namespace gallerytest {
namespace {

// Sends requests to a running server over the scratch database and compares the counted categories
// with tables worked out by hand. The fixture seeds two images before each test, tests add further
// rows with anImage, and facets() turns a reply into nested maps, so a whole answer is compared at
// once without regard to order. Where order or exact bytes matter, a test reads the JSON or the
// body itself. The cases of a table share the same rows, so adding an image at the top of a test
// shifts the expected counts of its cases.
constexpr char kFilters[] = "/api/portfolio/filters";

// category -> value -> count, as replied; the order is checked separately where it is fixed.
using Facets = std::map<std::string, std::map<std::string, int64_t>>;

// The two seeded images have no tag in common, so each seeded value counts 1 and the values in a
// reply tell which image was matched.
class ListFiltersTest : public GalleryTest {
 protected:
  void SetUp() override {
    GalleryTest::SetUp();
    // Returning from the base SetUp does not end this one, so a skip or fatal failure there has to
    // be checked before rows are inserted.
    if (IsSkipped() || HasFatalFailure()) return;
    forestGreen_ = anImage(std::vector<std::string>{"nature:forest", "color:green"}, 0);
    oceanBlue_ = anImage(std::vector<std::string>{"nature:ocean", "color:blue"}, 1);
  }

  // The reply's JSON; null, or a list of categories each with at least one value.
  nlohmann::json reply(const std::string& query) {
    auto r = get(std::string(kFilters) + "?" + query);
    EXPECT_EQ(r.status, 200) << query << ": " << r.body;
    EXPECT_EQ(r.headers.Get("Content-Type"), "application/json");
    // With exceptions off, a malformed body parses to a discarded value, which is neither null nor
    // an array, so the next check fails and prints the body.
    auto json = nlohmann::json::parse(r.body, nullptr, false);
    EXPECT_TRUE(json.is_null() || json.is_array()) << r.body;
    return json;
  }

  // A null reply becomes an empty map, which is what the {} cases below compare with.
  Facets facets(const std::string& query) {
    Facets out;
    auto json = reply(query);
    if (json.is_null()) return out;
    for (const auto& category : json) {
      // A category without values would never enter the map, so the comparison could not notice
      // it; it has to be caught here.
      EXPECT_FALSE(category["values"].empty()) << category;
      // Checked before the category's values are stored, since two entries of one name would merge
      // silently in the map.
      EXPECT_EQ(out.count(category["category"]), 0u) << "category twice: " << category;
      for (const auto& value : category["values"]) {
        out[category["category"]][value["value"]] = value["count"].get<int64_t>();
      }
    }
    return out;
  }

  std::vector<std::string> categoryOrder(const std::string& query) {
    std::vector<std::string> out;
    for (const auto& category : reply(query)) out.push_back(category["category"]);
    return out;
  }

  std::string forestGreen_, oceanBlue_;
};

TEST_F(ListFiltersTest, NoImagesOrNoCategoriesGiveNull) {
  Scratch().Query({}, "TRUNCATE images");
  // The raw body is compared because parsing would hide the trailing newline.
  EXPECT_EQ(get(kFilters).body, "null\n");
  // Images exist from here on, but one tag has no colon, one begins with a colon, and the next
  // image has no tag array at all. None of these yields a category.
  anImage(std::vector<std::string>{"plain", ":nocategory"});
  anImage(std::nullopt);
  for (const char* query : {"", "tag=plain", "filter%5Bcolor%5D=blue"}) {
    auto r = get(std::string(kFilters) + "?" + query);
    EXPECT_EQ(r.status, 200) << query;
    EXPECT_EQ(r.body, "null\n") << query;
  }
}

// Seeded and added images sum up: green is 1 + 1 = 2. Tags are counted, not images, so "a:b" twice
// on one image gives 2. The value ends at the second colon, so "colour:deep:blue" counts as
// "deep".
TEST_F(ListFiltersTest, WithoutFiltersCategoriesInNameOrderValuesByCount) {
  anImage(std::vector<std::string>{"color:green", "size:xl", "colour:deep:blue", "plain"}, 2);
  anImage(std::vector<std::string>{"a:b", "a:b", ":x:y"}, 3);
  anImage(std::nullopt, 4);
  EXPECT_EQ(facets(""), (Facets{{"a", {{"b", 2}}},
                                {"color", {{"blue", 1}, {"green", 2}}},
                                {"colour", {{"deep", 1}}},
                                {"nature", {{"forest", 1}, {"ocean", 1}}},
                                {"size", {{"xl", 1}}}}));
  auto json = reply("");
  std::vector<std::string> order;
  for (const auto& category : json) order.push_back(category["category"]);
  // The database sorts the expected names too, so the test holds whatever its collation is; a
  // byte-wise sort in C++ might differ.
  auto sorted = Scratch().Query(
      {}, "SELECT c FROM unnest(ARRAY['a', 'color', 'colour', 'nature', 'size']) c ORDER BY c");
  std::vector<std::string> expected;
  for (const auto& row : sorted) expected.push_back(row[0].as<std::string>());
  EXPECT_EQ(order, expected);
  // Index 1 is color, after a; its green (2) comes before blue (1), so the larger count leads.
  EXPECT_EQ(json[1]["values"][0], (nlohmann::json{{"value", "green"}, {"count", 2}}));
  // Position 1 is right after the opening bracket: this pins the first entry's bytes, including
  // key order and the lack of spaces.
  EXPECT_EQ(
      get(kFilters).body.find("{\"category\":\"a\",\"values\":[{\"value\":\"b\",\"count\":2}]}"),
      1u);
}

// A search picks images, and then all categorized tags of a picked image count: "for" matches
// nature:forest and so brings in color green as well. Matching ignores case, yet FOREST and Pine
// keep their stored spelling.
TEST_F(ListFiltersTest, SearchTextsChooseTheCountedImages) {
  anImage(std::vector<std::string>{"FOREST:Pine"}, 2);
  anImage(std::vector<std::string>{"plain", "size:s"}, 3);
  // Terms in "tags" are trimmed and any one may match, while "tag" and "tags" together must both
  // match. Of a repeated "tag" the first is used. An underscore stands for any character and a
  // percent sign (%25) for any text.
  struct Case {
    std::string query;
    Facets expected;
  } cases[] = {
      {"tag=for",
       {{"nature", {{"forest", 1}}}, {"color", {{"green", 1}}}, {"FOREST", {{"Pine", 1}}}}},
      {"tags=for,%20oce",
       {{"nature", {{"forest", 1}, {"ocean", 1}}},
        {"color", {{"green", 1}, {"blue", 1}}},
        {"FOREST", {{"Pine", 1}}}}},
      {"tag=for&tags=green", {{"nature", {{"forest", 1}}}, {"color", {{"green", 1}}}}},
      {"tag=plain", {{"size", {{"s", 1}}}}},
      {"tag=n_ture",
       {{"nature", {{"forest", 1}, {"ocean", 1}}}, {"color", {{"green", 1}, {"blue", 1}}}}},
      {"tags=%25",
       {{"nature", {{"forest", 1}, {"ocean", 1}}},
        {"color", {{"green", 1}, {"blue", 1}}},
        {"FOREST", {{"Pine", 1}}},
        {"size", {{"s", 1}}}}},
      {"tag=zzz", {}},
      {"tag=+for", {}},  // not trimmed: " for" occurs nowhere
      {"tag=for&tag=zzz",
       {{"nature", {{"forest", 1}}}, {"color", {{"green", 1}}}, {"FOREST", {{"Pine", 1}}}}},
  };
  for (const auto& c : cases) EXPECT_EQ(facets(c.query), c.expected) << c.query;
}

// Filtered categories are counted with no filter applied, the others with all of them. For green
// plus ocean no image fits both, yet color and nature each still show both their values. The
// search text is not lifted: under tag=ocean, color shows blue alone.
TEST_F(ListFiltersTest, AFilteredCategoryKeepsItsOtherValues) {
  struct Case {
    std::string query;
    Facets expected;
  } cases[] = {
      {"filter%5Bcolor%5D=green",
       {{"color", {{"blue", 1}, {"green", 1}}}, {"nature", {{"forest", 1}}}}},
      // No image carries it: only the filtered category, unfiltered, is left.
      {"filter%5Bcolor%5D=purple", {{"color", {{"blue", 1}, {"green", 1}}}}},
      // A category no image has: nothing counts.
      {"filter%5Bsize%5D=xl", {}},
      {"filter%5Bcolor%5D=green&filter%5Bnature%5D=ocean",
       {{"color", {{"blue", 1}, {"green", 1}}}, {"nature", {{"forest", 1}, {"ocean", 1}}}}},
      // Names the listing would not take.
      {"filter%5Bcolor=green",
       {{"color", {{"blue", 1}, {"green", 1}}}, {"nature", {{"forest", 1}}}}},
      {"filter%5B%5Bcolor%5D%5D=green", {}},  // the category "[color"
      {"filter%5B%5D=x", {}},                 // the category "filter"
      {"filter%5Bcolor%5D=",
       {{"color", {{"blue", 1}, {"green", 1}}}, {"nature", {{"forest", 1}, {"ocean", 1}}}}},
      {"filter%5Bcolor%5D=Green",
       {{"color", {{"blue", 1}, {"green", 1}}}}},  // equality: case counts
      {"tag=ocean&filter%5Bcolor%5D=green", {{"color", {{"blue", 1}}}}},
  };
  for (const auto& c : cases) EXPECT_EQ(facets(c.query), c.expected) << c.query;
}

TEST_F(ListFiltersTest, WithFiltersCategoriesByTotalAndTheEmptyCategoryCounts) {
  anImage(std::vector<std::string>{"color:green", "size:m", ":odd"}, 2);
  anImage(std::vector<std::string>{"color:green", "size:m", "size:l"}, 3);
  // color is counted unfiltered: green 3, blue 1 (total 4); under color:green, size has
  // m 2 and l 1 (total 3), nature forest 1 and "" odd 1.
  auto json = reply("filter%5Bcolor%5D=green");
  // This compares the counts from a second request; the order is read from the first reply, kept
  // in json.
  EXPECT_EQ(facets("filter%5Bcolor%5D=green"), (Facets{{"color", {{"green", 3}, {"blue", 1}}},
                                                       {"size", {{"m", 2}, {"l", 1}}},
                                                       {"nature", {{"forest", 1}}},
                                                       {"", {{"odd", 1}}}}));
  // Fatal, because the lines below index into json. Nature and the empty category tie at 1, so
  // their places are left unchecked.
  ASSERT_EQ(json.size(), 4u);
  EXPECT_EQ(json[0]["category"], "color");
  EXPECT_EQ(json[0]["values"][0]["value"], "green");
  EXPECT_EQ(json[1]["category"], "size");
  EXPECT_EQ(json[1]["values"][0]["value"], "m");
  // Without filters the tag that begins with a colon has no category.
  EXPECT_EQ(facets("").count(""), 0u);
}

// Quotes and comment marks match only as literal text. The search for two backslashes finds the
// tag with one, since a backslash escapes the next character in a pattern.
TEST_F(ListFiltersTest, HostileInputIsOnlyEverAValue) {
  anImage(std::vector<std::string>{"o'brien:x", "back\\slash:y"}, 2);
  struct Case {
    std::string query;
    Facets expected;
  } cases[] = {
      {"tag=" + encode("o'brien"), {{"o'brien", {{"x", 1}}}, {"back\\slash", {{"y", 1}}}}},
      {"tag=" + encode("' OR 1=1 --"), {}},
      {"tags=" + encode("x%') OR 1=1 OR ('"), {}},
      {"tag=" + encode("back\\\\slash"), {{"o'brien", {{"x", 1}}}, {"back\\slash", {{"y", 1}}}}},
      {encode("filter[color' OR 1=1 --]") + "=x", {}},
      {"filter%5Bcolor%5D=" + encode("green' OR '1'='1"), {{"color", {{"blue", 1}, {"green", 1}}}}},
      {encode("filter[$1]") + "=x", {}},
  };
  for (const auto& c : cases) EXPECT_EQ(facets(c.query), c.expected) << c.query;
  // Two seeded images plus the one added here: the table is intact.
  EXPECT_EQ(Scratch().Query({}, "SELECT COUNT(*) FROM images")[0][0].as<int>(), 3);
  // The log is not cleared in the loop, so this covers all the cases: a failed statement would
  // have left a line.
  EXPECT_TRUE(log_->Messages().empty());
}

// Input whose cost grows the statements is bounded before any of them runs: the listing's
// 256 bytes for "tag", "tags" and each filter value, at most 32 terms and at most 16 filters.
TEST_F(ListFiltersTest, InputBeyondItsBoundsIsRefusedBeforeAnyStatement) {
  const std::string tooLong = "input exceeds maximum length of 256 characters\n";
  const std::string tooManyTerms = "input exceeds maximum of 32 search terms\n";
  const std::string tooManyFilters = "input exceeds maximum of 16 filter parameters\n";
  // 33 terms take only 65 bytes, so the term limit is what refuses them, not the length. Forty
  // commas make 41 empty pieces, which count too.
  auto terms = [](int n) {  // n terms "a,a,...", each matching every tag with an "a"
    std::string text = "a";
    for (int i = 1; i < n; ++i) text += ",a";
    return text;
  };
  auto filters = [](int n, const std::string& value) {  // n filters of distinct categories
    std::string query;
    // Each filter begins with an ampersand; callers cut the first one with substr(1) unless
    // another parameter comes before.
    for (int i = 0; i < n; ++i) query += "&filter[c" + std::to_string(i) + "]=" + value;
    return query;
  };
  // "color:" and a value: 6 + 250 = 256 bytes, 6 + 251 = 257.
  const std::string value256 = std::string(250, 'v'), value257 = std::string(251, 'v');
  struct Case {
    std::string query;
    int status;
    std::string body;  // "" for a 200 reply, whose body is not compared
  } cases[] = {
      {"tag=" + std::string(256, 'x'), 200, ""},
      {"tag=" + std::string(257, 'x'), 400, tooLong},
      {"tags=" + std::string(256, 'x'), 200, ""},
      {"tags=" + std::string(257, 'x'), 400, tooLong},
      {"tags=" + terms(32), 200, ""},
      {"tags=" + terms(33), 400, tooManyTerms},
      {"tags=" + std::string(40, ','), 400, tooManyTerms},
      {"filter%5Bcolor%5D=" + value256, 200, ""},
      {"filter%5Bcolor%5D=" + value257, 400, tooLong},
      {"filter%5Bcolor=" + value257, 400, tooLong},  // the facets' looser name counts too
      {filters(16, "v").substr(1), 200, ""},
      {filters(17, "v").substr(1), 400, tooManyFilters},
      {filters(17, "").substr(1), 200, ""},  // empty values are no filters
      {filters(450, "v").substr(1), 400, tooManyFilters},
      {"tag=" + std::string(257, 'x') + filters(450, "v"), 400, tooLong},
      {"tags=" + terms(33) + filters(450, "v"), 400, tooManyTerms},
  };
  for (const auto& c : cases) {
    log_->Clear();
    auto r = get(std::string(kFilters) + "?" + c.query);
    EXPECT_EQ(r.status, c.status) << c.query.substr(0, 80);
    if (c.status == 200) continue;
    EXPECT_EQ(r.body, c.body) << c.query.substr(0, 80);
    EXPECT_EQ(r.headers.Get("Content-Type"), "text/plain; charset=utf-8");
    EXPECT_TRUE(log_->Messages().empty());
  }

  // Refused before any statement: even with the database gone they are 400s.
  ServeOn(unreachableDatabase());
  EXPECT_EQ(get(std::string(kFilters) + "?" + filters(450, "v").substr(1)).body, tooManyFilters);
  EXPECT_EQ(get(std::string(kFilters) + "?tags=" + terms(33)).body, tooManyTerms);
  // The tags route refuses an overlong "q" with the same message.
  EXPECT_EQ(get("/api/portfolio/tags?q=" + std::string(257, 'x')).body, tooLong);
}

// PostgreSQL text accepts neither the invalid UTF-8 byte FF nor a zero byte, so these inputs pass
// the length checks and fail in the database. The client gets a fixed message, and the detail goes
// to the log.
TEST_F(ListFiltersTest, StatementFailuresGiveFiveHundredAndTheirLogLine) {
  struct Case {
    std::string query, logged;
  } cases[] = {
      {"tag=%FF", "Failed to list filters: "},
      {"tags=a%00", "Failed to list filters: "},
      {"filter%5Bcolor%5D=%FF", "Failed to list filters: "},
      {"filter%5Bcolor%5D=a%00", "Failed to list filters: "},
      {"filter%5B%FF%5D=x", "Failed to list filters: "},  // the name is bound here, unchecked
  };
  for (const auto& c : cases) {
    log_->Clear();
    auto r = get(std::string(kFilters) + "?" + c.query);
    EXPECT_EQ(r.status, 500) << c.query;
    EXPECT_EQ(r.body, "Internal server error\n") << c.query;
    auto lines = log_->Messages();
    // Fatal, because lines[0] is read next; it also holds each failure to a single log line.
    ASSERT_EQ(lines.size(), 1u) << c.query;
    // Finding the prefix at position 0 is a starts-with test; the text after it is not compared.
    EXPECT_EQ(lines[0].rfind(c.logged, 0), 0u) << lines[0];
  }
  // Comes last because it replaces the server for the rest of the test. The log is then cleared,
  // or the loop's last line would be counted as well.
  ServeOn(unreachableDatabase());
  log_->Clear();
  EXPECT_EQ(get(kFilters).status, 500);
  ASSERT_EQ(log_->Messages().size(), 1u);
  EXPECT_EQ(log_->Messages()[0].rfind("Failed to list filters: ", 0), 0u) << log_->Messages()[0];
}

}  // namespace
}  // namespace gallerytest
