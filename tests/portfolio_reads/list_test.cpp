// GET /api/portfolio/images: the plain listing, the single-term and the multi-term search,
// the category filters and the paging, against the scratch database.
#include "backend/timeutil/time.h"
#include "tests/portfolio_reads/gallery.h"

namespace gallerytest {
namespace {

// Checks the image listing from the request's query string to the reply. A test stores rows with
// anImage, whose number after the tags sets how many minutes later the row was created, so a
// higher number means a newer image. It then sends a GET and compares either the whole reply or,
// through list, just the ids in their order, repeats included. Most tests are tables of queries
// with their expected results, run against one set of rows. Where a request should fail or skip a
// row, the captured log is checked too, and it is cleared between requests so that lines are
// counted per request.
constexpr char kImages[] = "/api/portfolio/images";
const std::string kTooLong = "input exceeds maximum length of 256 characters\n";

class ListImagesTest : public GalleryTest {
 protected:
  // The "?" is sent even when the query is empty, so the plain listing is also covered with an
  // empty query string.
  Ids list(const std::string& query) { return ids(std::string(kImages) + "?" + query); }
};

TEST_F(ListImagesTest, NoImagesGiveAnEmptyListInEveryShape) {
  // One query for each path through the handler: plain, single term, several terms, and a filter
  // whose category cannot be known while the table is empty.
  for (const char* query : {"", "tag=forest", "tags=forest,ocean", "filter%5Bcolor%5D=blue"}) {
    auto reply = get(std::string(kImages) + "?" + query);
    EXPECT_EQ(reply.status, 200) << query;
    EXPECT_EQ(reply.headers.Get("Content-Type"), "application/json") << query;
    // An empty result has to be an empty JSON array, not null, and ends with a newline.
    EXPECT_EQ(reply.body, "[]\n") << query;
  }
}

TEST_F(ListImagesTest, RecordsCarryTheRowInOrderOfMembers) {
  // The tag "<b>&" is there for the JSON escaping, and the explicit key replaces the one that
  // otherwise follows from the minute, such as 1700000000000000002 for minute 2.
  std::string id =
      anImage(std::vector<std::string>{"nature:forest", "<b>&"}, 0, "1234567890123456789");
  std::string untagged = anImage(std::nullopt, 1);
  std::string emptyTags = anImage(std::vector<std::string>{}, 2);
  // The reply is compared as text, so the expected time must have the same zone offset: the
  // instant is moved to the local zone before it is formatted. at(2) is 10:02 UTC written in that
  // zone.
  auto at = [](int minute) {
    return timeutil::FormatRFC3339(timeutil::InLocalZone(
        timeutil::ParseRFC3339("2025-03-01T10:00:00Z")->instant + std::chrono::minutes(minute)));
  };
  std::string prefix = "http://127.0.0.1:4569/velmoria/portfolio/";
  auto reply = get(kImages);
  EXPECT_EQ(reply.status, 200);
  EXPECT_EQ(reply.body, "[{\"id\":\"" + emptyTags + "\",\"url\":\"" + prefix +
                            "1700000000000000002.jpg\",\"thumbnail_url\":\"" + prefix +
                            "1700000000000000002_thumb.jpg\"," +
                            "\"tag_names\":[],\"created_at\":\"" + at(2) + "\"}," + "{\"id\":\"" +
                            untagged + "\",\"url\":\"" + prefix + "1700000000000000001.jpg\"," +
                            "\"thumbnail_url\":\"" + prefix + "1700000000000000001_thumb.jpg\"," +
                            "\"tag_names\":null,\"created_at\":\"" + at(1) + "\"}," + "{\"id\":\"" +
                            id + "\",\"url\":\"" + prefix + "1234567890123456789.jpg\"," +
                            "\"thumbnail_url\":\"" + prefix + "1234567890123456789_thumb.jpg\"," +
                            "\"tag_names\":[\"nature:forest\",\"\\u003cb\\u003e\\u0026\"]," +
                            "\"created_at\":\"" + at(0) + "\"}]\n");
}

TEST_F(ListImagesTest, PagingFallsBackToItsDefaults) {
  Ids newestFirst;
  // 105 rows are more than the largest accepted limit of 100, so limit=100 and the fallback of 20
  // give different lists, and an offset of 103 still leaves a short last page.
  for (int minute = 0; minute < 105; ++minute) {
    // Each new image is a minute younger than the one before, so inserting at the front keeps the
    // newest at index 0, the order the endpoint should return.
    newestFirst.insert(newestFirst.begin(), anImage(std::vector<std::string>{"x"}, minute));
  }
  // Builds the expected page and cuts it at the end of the list: slice(103, 20) runs from 103 to
  // min(105, 123) and so holds two ids.
  auto slice = [&](size_t from, size_t count) {
    // Without this bound a start past the end would form an invalid iterator.
    from = std::min(from, newestFirst.size());
    return Ids(newestFirst.begin() + from,
               newestFirst.begin() + std::min(newestFirst.size(), from + count));
  };
  // A limit counts from 1 to 100; anything else, including text, a fraction or a number too large
  // to parse, gives 20. It is not clamped: 101 gives 20, not 100. A negative or unparsable offset
  // gives 0, while the largest 64-bit offset is valid and gives an empty page. "%2B5" decodes to
  // "+5", which is accepted as 5. Of a repeated parameter the first value is used.
  struct Case {
    std::string query;
    Ids expected;
  } cases[] = {
      {"", slice(0, 20)},
      {"limit=5", slice(0, 5)},
      {"limit=%2B5", slice(0, 5)},
      {"limit=1", slice(0, 1)},
      {"limit=100", slice(0, 100)},
      {"limit=0", slice(0, 20)},
      {"limit=101", slice(0, 20)},
      {"limit=-3", slice(0, 20)},
      {"limit=abc", slice(0, 20)},
      {"limit=5.0", slice(0, 20)},
      {"limit=+5", slice(0, 20)},  // "+" is a space in a query string
      {"limit=99999999999999999999", slice(0, 20)},
      {"limit=&offset=", slice(0, 20)},
      {"offset=10&limit=5", slice(10, 5)},
      {"offset=-5&limit=5", slice(0, 5)},
      {"offset=abc&limit=5", slice(0, 5)},
      {"offset=103", slice(103, 20)},
      {"offset=105", {}},
      {"offset=9223372036854775807", {}},
      {"offset=99999999999999999999&limit=2", slice(0, 2)},
      {"limit=2&limit=50", slice(0, 2)},
      {"tag=x&limit=3&offset=1", slice(1, 3)},
      {"tags=x&limit=3&offset=2", slice(2, 3)},
  };
  for (const auto& c : cases) EXPECT_EQ(list(c.query), c.expected) << c.query;
}

TEST_F(ListImagesTest, InputsOverTwoHundredFiftySixBytesAreRefused) {
  // This image makes "color" a known category. Without it the color filters below would be ignored
  // and their length would not be checked.
  anImage(std::vector<std::string>{"color:blue"});
  std::string bytes256(256, 'a'), bytes257(257, 'a');
  std::string twoByteChars128, twoByteChars129;
  for (int i = 0; i < 128; ++i) twoByteChars128 += "\u00e9";
  twoByteChars129 = twoByteChars128 + "\u00e9";
  std::string value251(251, 'v');  // "color:" and 251 bytes: 257
  // For a filter the measured text is the category, the colon and the value: dropping one byte of
  // the value gives 6 + 250 = 256, which passes. With both tag and tags present, either one being
  // too long refuses the request, although tags alone decides the search.
  struct Case {
    std::string query;
    int status;
  } cases[] = {
      {"tag=" + bytes256, 200},
      {"tag=" + bytes257, 400},
      {"tag=" + encode(twoByteChars128), 200},
      {"tag=" + encode(twoByteChars129), 400},
      {"tags=" + bytes256, 200},
      {"tags=" + bytes257, 400},
      {"tags=" + bytes257 + "&tag=x", 400},
      {"tag=" + bytes257 + "&tags=x", 400},
      {"tag=x&tag=" + bytes257, 200},  // only the first value counts
      {"filter%5Bcolor%5D=" + value251.substr(1), 200},
      {"filter%5Bcolor%5D=" + value251, 400},
      {"filter%5Bcolor%5D=" + value251 + "&tags=blue", 400},
      {"filter%5Bsize%5D=" + value251, 200},  // no image has the category: ignored, not measured
  };
  for (const auto& c : cases) {
    auto reply = get(std::string(kImages) + "?" + c.query);
    EXPECT_EQ(reply.status, c.status) << c.query;
    // The refusal is plain text instead of JSON, and its headers are part of what is checked.
    if (c.status == 400) {
      EXPECT_EQ(reply.body, kTooLong) << c.query;
      EXPECT_EQ(reply.headers.Get("Content-Type"), "text/plain; charset=utf-8");
      EXPECT_EQ(reply.headers.Get("X-Content-Type-Options"), "nosniff");
    }
  }
}

TEST_F(ListImagesTest, SingleTermFindsTagsContainingItRankedByExactnessSimilarityAge) {
  std::string forest = anImage(std::vector<std::string>{"nature:forest"}, 0);
  std::string ocean = anImage(std::vector<std::string>{"nature:ocean"}, 1);
  std::string reddish = anImage(std::vector<std::string>{"reddish"}, 2);
  std::string capitalRed = anImage(std::vector<std::string>{"Red"}, 3);
  // Created before "Red" and "reddish", so it can lead the results for "red" by its exact match
  // and not by its age.
  std::string red = anImage(std::vector<std::string>{"red"}, 1);
  // Two of its tags contain "red", and the single-term search returns a row per matching tag, so
  // this id is expected twice, at two different ranks.
  std::string both = anImage(std::vector<std::string>{"red", "reddish"}, 0);
  std::string blue1 = anImage(std::vector<std::string>{"blue"}, 10);
  std::string blue2 = anImage(std::vector<std::string>{"blue"}, 11);
  // Images with a NULL or an empty tag array have no tag to match and must not turn up in any
  // result below, though they are the newest.
  anImage(std::nullopt, 12);
  anImage(std::vector<std::string>{}, 13);

  // "red" equal in letter case first (newest first among them), then "Red" (similarity 1),
  // then the images whose tag only contains it, "both" once for each of its two tags.
  EXPECT_EQ(list("tag=red"), (Ids{red, both, capitalRed, reddish, both}));
  EXPECT_EQ(list("tag=reddish"), (Ids{reddish, both}));  // equal similarity: newest first

  // The term is a case-insensitive pattern that may match anywhere in a tag. "_" stands for one
  // character and "%" for any run, so "f_rest" finds "forest", and "n%25t", decoded to "n%t",
  // finds both tags through "nat" in "nature".
  struct Case {
    std::string query;
    Ids expected;
  } cases[] = {
      {"tag=forest", {forest}},
      {"tag=fore", {forest}},
      {"tag=FOREST", {forest}},
      {"tag=nature:", {ocean, forest}},
      {"tag=blue", {blue2, blue1}},
      {"tag=+forest", {}},  // not trimmed
      {"tag=forest&tag=blue", {forest}},
      {"tag=f_rest", {forest}},
      {"tag=n%25t", {ocean, forest}},
      {"tag=f%5C_rest", {}},  // a backslash takes the "_" literally
      {"tag=zzz", {}},
  };
  for (const auto& c : cases) EXPECT_EQ(list(c.query), c.expected) << c.query;
}

TEST_F(ListImagesTest, MultiTermMatchesWholeTagsRankedByCountRelevanceAge) {
  // The oldest row, so it can come first only by matching more terms than the others.
  std::string forestGreen = anImage(std::vector<std::string>{"nature:forest", "color:green"}, 0);
  std::string forest = anImage(std::vector<std::string>{"nature:forest"}, 5);
  std::string ocean = anImage(std::vector<std::string>{"NATURE:OCEAN"}, 1);
  std::string green = anImage(std::vector<std::string>{"green"}, 9);
  std::string blue = anImage(std::vector<std::string>{"blue"}, 2);
  std::string blueToo = anImage(std::vector<std::string>{"blue"}, 3);
  std::string emptyTag = anImage(std::vector<std::string>{""}, 4);
  anImage(std::nullopt, 6);

  // Terms are split at commas, stripped of blanks and compared with whole tags, ignoring letter
  // case: "forest" does not find "nature:forest". In the second case three images match one term
  // each, so age decides: minutes 5, 1, 0. "%" and "_" still work as wildcards. When tags and tag
  // are both given, tags is used.
  struct Case {
    std::string query;
    Ids expected;
  } cases[] = {
      // Two matching tags before one, though older.
      {"tags=nature:forest,color:green", {forestGreen, forest}},
      {"tags=nature:forest,%20NATURE:OCEAN", {forest, ocean, forestGreen}},
      {"tags=nature:ocean", {ocean}},
      {"tags=forest", {}},
      {"tags=fore", {}},
      // Same count: the exact "blue" (similarity 1) before "green" matched only by a pattern.
      {"tags=blue,gre%25", {blueToo, blue, green}},
      {"tags=gre_n", {green}},
      {"tags=%20", {emptyTag}},  // one empty term, which only an empty tag equals
      {"tags=,", {emptyTag}},
      {"tags=blue&tag=green", {blueToo, blue}},
  };
  for (const auto& c : cases) EXPECT_EQ(list(c.query), c.expected) << c.query;
}

TEST_F(ListImagesTest, FiltersNarrowEveryShapeOnlyForKnownCategories) {
  std::string blueForest = anImage(std::vector<std::string>{"nature:forest", "color:blue"}, 0);
  std::string greenForest = anImage(std::vector<std::string>{"nature:forest", "color:green"}, 1);
  // The one image with a "size" tag, which is what makes size a known category for the combined
  // filters.
  std::string blueOcean =
      anImage(std::vector<std::string>{"nature:ocean", "color:blue", "size:xl"}, 2);
  // The category ends at the first colon, so "colour:deep:blue" is category "colour" with value
  // "deep:blue". "Color" is a category of its own, apart from "color".
  std::string deep = anImage(std::vector<std::string>{"colour:deep:blue", "Color:Blue"}, 3);
  std::string colonFirst = anImage(std::vector<std::string>{":blue"}, 4);
  std::string untagged = anImage(std::nullopt, 5);
  // Newest first, minutes 5 to 0: the result whenever a filter is ignored.
  Ids all{untagged, colonFirst, deep, blueOcean, greenForest, blueForest};

  // A known category with an unused value, such as color=purple, gives nothing, whereas an unknown
  // category is dropped and everything is listed. Different categories must all match; for a
  // repeated one the first value is used. With tag=o the ocean image appears twice, because both
  // "nature:ocean" and "color:blue" contain an "o". A filter also removes images that match more
  // search terms: color=green leaves only the green forest.
  struct Case {
    std::string query;
    Ids expected;
  } cases[] = {
      {"filter%5Bcolor%5D=blue", {blueOcean, blueForest}},
      {"filter[color]=blue", {blueOcean, blueForest}},
      {"filter%5Bcolor%5D=Blue", {}},  // equality: letter case counts
      {"filter%5BColor%5D=Blue", {deep}},
      {"filter%5Bcolor%5D=purple", {}},
      {"filter%5Bcolor%5D=blue&filter%5Bnature%5D=forest", {blueForest}},
      {"filter%5Bcolour%5D=deep:blue", {deep}},
      {"filter%5Bcolour%5D=deep", {}},
      // Ignored: a category no image has, odd names, an empty value.
      {"filter%5Bshape%5D=round", all},
      {"filter%5B%5D=blue", all},  // ":blue" has no category
      {"filter%5Bcolor=blue", all},
      {"filter%5Bcolor%5D%5D=blue", all},
      {"filter%5B%5Bcolor%5D=blue", all},
      {"filter%5Bcolor%5D=", all},
      {"Filter%5Bcolor%5D=blue", all},
      {"filter%5Bcolor%0A%5D=blue", all},
      {"filter%5Bcolor%5D=blue&filter%5Bshape%5D=round", {blueOcean, blueForest}},
      {"filter%5Bcolor%5D=blue&filter%5Bcolor%5D=green", {blueOcean, blueForest}},
      // With the searches.
      {"tag=forest&filter%5Bcolor%5D=green", {greenForest}},
      {"tag=o&filter%5Bcolor%5D=blue&filter%5Bsize%5D=xl", {blueOcean, blueOcean}},
      {"tags=nature:forest,nature:ocean&filter%5Bcolor%5D=blue", {blueOcean, blueForest}},
      {"tags=color:blue,nature:forest&filter%5Bcolor%5D=green", {greenForest}},
      {"tags=nature:ocean&filter%5Bsize%5D=xl&filter%5Bcolor%5D=blue", {blueOcean}},
  };
  for (const auto& c : cases) EXPECT_EQ(list(c.query), c.expected) << c.query;
}

TEST_F(ListImagesTest, HostileInputIsOnlyEverAValue) {
  std::string quoted = anImage(std::vector<std::string>{"o'brien", "back\\slash", "color:blue"}, 0);
  std::string other = anImage(std::vector<std::string>{"color:green"}, 1);
  // Quotes, placeholders and SQL text in a value are searched for literally and so find nothing.
  // In a filter's name they make an unknown category, which is ignored, so both images are listed.
  // The pattern "%" matches each tag: one row for the green image and three for the quoted one.
  struct Case {
    std::string query;
    Ids expected;
  } cases[] = {
      {"tag=" + encode("o'brien"), {quoted}},
      {"tag=" + encode("' OR 1=1 --"), {}},
      {"tags=" + encode("x') OR 1=1 OR ('"), {}},
      {"tag=" + encode("back\\\\slash"), {quoted}},  // a doubled backslash is one literal
      {"tags=" + encode("$1"), {}},
      {"filter%5Bcolor%5D=" + encode("blue' OR '1'='1"), {}},
      {"filter%5Bcolor%5D=" + encode("x OR 1=1"), {}},
      {encode("filter[color] = ANY(tag_names) OR 1=1 OR $1") + "=blue", {other, quoted}},
      {encode("filter[color);DROP TABLE images;--]") + "=x", {other, quoted}},
      {"filter%5B%FF%FE%5D=x", {other, quoted}},
      {"tag=%25", {other, quoted, quoted, quoted}},
  };
  for (const auto& c : cases) EXPECT_EQ(list(c.query), c.expected) << c.query;
  // Two rows still there show that no SQL text in the queries was run against the table.
  EXPECT_EQ(Scratch().Query({}, "SELECT COUNT(*) FROM images")[0][0].as<int>(), 2);
  // An empty log shows that no query above made a statement fail, not even the filter name with
  // invalid UTF-8.
  EXPECT_TRUE(log_->Messages().empty());
}

TEST_F(ListImagesTest, ARowThatCannotBeReadIsLoggedAndSkipped) {
  std::string readable = anImage(std::vector<std::string>{"color:blue"}, 0);
  std::string unreadable = anImage(std::vector<std::string>{"color:blue"}, 1);
  // A NULL element makes the row unreadable while "color:blue" still matches each query. The row
  // is also the newer one, so it comes first and the readable one is returned only if reading goes
  // on after the failure.
  Scratch().Query({}, "UPDATE images SET tag_names = ARRAY['color:blue', NULL] WHERE id = $1",
                  unreadable);
  // These strings carry their own "?", so the first request has no query string at all.
  for (const char* query : {"", "?tag=blue", "?tags=color:blue", "?filter%5Bcolor%5D=blue"}) {
    log_->Clear();
    EXPECT_EQ(ids(std::string(kImages) + query), Ids{readable}) << query;
    auto lines = log_->Messages();
    ASSERT_EQ(lines.size(), 1u) << query;
    // rfind with position 0 tests for a prefix; the reason after it is left open.
    EXPECT_EQ(lines[0].rfind("Failed to scan image: ", 0), 0u) << lines[0];
  }
}

TEST_F(ListImagesTest, TextsTheDatabaseRefusesFailTheStatement) {
  // The tag "a" would be found if a text were cut at its NUL byte, turning the expected 500 into a
  // 200. "color:blue" makes the category known, so that the filter's value reaches the database
  // instead of being ignored.
  anImage(std::vector<std::string>{"color:blue", "a"});
  // Invalid UTF-8 is refused by the database; a NUL byte too, rather than cut the text short
  // and search for "a".
  for (const char* query :
       {"tag=%FF%FE", "tags=a,%C3", "tag=a%00b", "tags=a%00", "filter%5Bcolor%5D=blue%00x"}) {
    log_->Clear();
    auto reply = get(std::string(kImages) + "?" + query);
    EXPECT_EQ(reply.status, 500) << query;
    EXPECT_EQ(reply.body, "Internal server error\n") << query;
    auto lines = log_->Messages();
    // ASSERT ends the test here when the log is empty, before lines[0] is read.
    ASSERT_EQ(lines.size(), 1u) << query;
    EXPECT_EQ(lines[0].rfind("Failed to list images: ", 0), 0u) << lines[0];
  }
}

TEST_F(ListImagesTest, AnUnreachableDatabaseGivesFiveHundred) {
  ServeOn(unreachableDatabase());
  auto reply = get(std::string(kImages) + "?tag=x");
  EXPECT_EQ(reply.status, 500);
  EXPECT_EQ(reply.body, "Internal server error\n");
  auto lines = log_->Messages();
  ASSERT_EQ(lines.size(), 1u);
  // The known categories are read before the search, even when the request has no filter, so that
  // is the step the log names.
  EXPECT_EQ(lines[0].rfind("Failed to get allowed categories: ", 0), 0u) << lines[0];
}

}  // namespace
}  // namespace gallerytest
