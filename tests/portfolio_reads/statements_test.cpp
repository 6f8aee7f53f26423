// The statement texts and bound values of the gallery reads, and how the search parameters are
// read: the database tests see only results, these pin what is sent.
#include <gtest/gtest.h>

#include "backend/handlers/portfolio/search_params.h"
#include "backend/handlers/portfolio/store/facets.h"
#include "backend/handlers/portfolio/store/listing.h"

namespace portfolio::store {
namespace {

using Values = std::vector<std::string>;

// Placeholders are numbered in the order of the bound values. With two filters and two terms, the
// filters are $1 and $2, the terms $3 and $4, the limit $5 and the offset $6.
TEST(ListingStatementTest, MultiTermSearchNumbersFiltersThenTermsThenPage) {
  auto s = MultiTermSearch({"color:blue", "size:xl"}, {"nature:forest", "Nature:OCEAN"}, {5, 10});
  // Relevance adds up the best similarity per term, not per tag: matching tags that score (0.9,
  // 0.1) and (0.2, 1.0) against the two terms give 0.9 + 1.0 = 1.9. OFFSET 0 keeps PostgreSQL from
  // merging the subquery into the join, so similarity is worked out once per row of
  // image_tag_counts. The order is written twice because the join with images need not keep the
  // order of the page inside it.
  EXPECT_EQ(
      s.sql,
      "SELECT id, url, thumbnail_url, tag_names, images.created_at, match_count, relevance "
      "FROM (SELECT image_id, COUNT(*) AS match_count, "
      "MAX(relevance1) + MAX(relevance2) AS relevance, hits.created_at "
      "FROM (SELECT tag, similarity(tag, $3) AS relevance1, similarity(tag, $4) AS relevance2 "
      "FROM image_tag_counts WHERE "
      "(md5(lower(tag)) = md5(lower($3)) AND lower(tag) = lower($3)) OR (md5(lower(tag)) = "
      "md5(lower($4)) AND lower(tag) = lower($4)) OFFSET 0) AS matching "
      "JOIN image_tags AS hits ON md5(hits.tag) = md5(matching.tag) "
      "AND coalesce(hits.tag = matching.tag, false) WHERE 1=1 "
      "AND image_id IN (SELECT image_id FROM image_tags "
      "WHERE md5(tag) = md5($1) AND coalesce(tag = $1, false)) "
      "AND image_id IN (SELECT image_id FROM image_tags "
      "WHERE md5(tag) = md5($2) AND coalesce(tag = $2, false)) "
      "GROUP BY image_id, hits.created_at "
      "ORDER BY match_count DESC, relevance DESC, created_at DESC, image_id LIMIT $5 OFFSET $6"
      ") AS page JOIN images ON images.id = page.image_id "
      "ORDER BY match_count DESC, relevance DESC, page.created_at DESC, id");
  // The terms are bound as typed, "Nature:OCEAN" with its capitals, since the statement itself
  // applies lower() to both sides.
  EXPECT_EQ(s.values,
            (Values{"color:blue", "size:xl", "nature:forest", "Nature:OCEAN", "5", "10"}));

  // A search for blanks alone comes here as one empty term. It keeps its condition, which only an
  // empty tag meets, and does not turn into a listing of everything.
  auto one = MultiTermSearch({}, {""}, {20, 0});
  // With no filters the term takes $1 and the page $2 and $3. WHERE 1=1 stays, so that each filter
  // can be added as one more AND.
  EXPECT_EQ(
      one.sql,
      "SELECT id, url, thumbnail_url, tag_names, images.created_at, match_count, relevance "
      "FROM (SELECT image_id, COUNT(*) AS match_count, MAX(relevance1) AS relevance, "
      "hits.created_at FROM (SELECT tag, similarity(tag, $1) AS relevance1 "
      "FROM image_tag_counts WHERE "
      "(md5(lower(tag)) = md5(lower($1)) AND lower(tag) = lower($1)) OFFSET 0) AS matching "
      "JOIN image_tags AS hits ON md5(hits.tag) = md5(matching.tag) "
      "AND coalesce(hits.tag = matching.tag, false) WHERE 1=1 "
      "GROUP BY image_id, hits.created_at "
      "ORDER BY match_count DESC, relevance DESC, created_at DESC, image_id LIMIT $2 OFFSET $3"
      ") AS page JOIN images ON images.id = page.image_id "
      "ORDER BY match_count DESC, relevance DESC, page.created_at DESC, id");
  EXPECT_EQ(one.values, (Values{"", "20", "0"}));
}

// A term without %, _ or a backslash can only match a whole tag in any letter case, which the
// comparison of lowered texts expresses. With one of these characters equality would miss matches,
// so ILIKE stands alone. In the equality form md5 compares short values of fixed length, and the
// comparison of the texts after it rules out tags that merely share a hash.
TEST(ListingStatementTest, MultiTermSearchMatchesPatternsByILikeAlone) {
  struct Case {
    std::string term, match;
  } cases[] = {
      {"a%", "(tag ILIKE $1)"},
      {"_", "(tag ILIKE $1)"},
      {"a\\\\b", "(tag ILIKE $1)"},  // an escaped backslash
      {"\\%", "(tag ILIKE $1)"},
      {"a:b", "(md5(lower(tag)) = md5(lower($1)) AND lower(tag) = lower($1))"},
  };
  for (const auto& c : cases) {
    // The text searched for runs from WHERE to OFFSET 0, so the condition must be the whole
    // clause; a second condition beside it would fail the test.
    EXPECT_NE(MultiTermSearch({}, {c.term}, {20, 0}).sql.find("WHERE " + c.match + " OFFSET 0)"),
              std::string::npos)
        << c.term;
  }
}

// A pattern ending in an unpaired escape fails only for the tags that reach it, as the unnesting
// statement meets them: that statement runs for such a search.
TEST(ListingStatementTest, MultiTermSearchWithAPatternEndingInAnEscapeUnnestsTheTags) {
  // The second term is b and a single backslash. One such term switches the whole statement, so
  // the plain term "a" is matched by ILIKE as well.
  auto s = MultiTermSearch({"color:blue"}, {"a", "b\\"}, {20, 0});
  // The numbering is that of the other form: filter $1, terms $2 and $3, page $4 and $5. The order
  // also ends with the image id, so ties fall the same way whichever statement runs.
  EXPECT_EQ(s.sql,
            "SELECT id, url, thumbnail_url, tag_names, created_at, COUNT(t) as match_count, "
            "MAX(similarity(t, $2)) + MAX(similarity(t, $3)) as relevance "
            "FROM images, unnest(tag_names) as t WHERE (t ILIKE $2 OR t ILIKE $3) "
            "AND $1 = ANY(tag_names) GROUP BY id, url, thumbnail_url, tag_names, created_at "
            "ORDER BY match_count DESC, relevance DESC, created_at DESC, id LIMIT $4 OFFSET $5");
  EXPECT_EQ(s.values, (Values{"color:blue", "a", "b\\", "20", "0"}));
  // These are b with two backslashes, and a backslash before b. The first also ends in a
  // backslash, so looking at the last character is not enough: what counts is whether an escape is
  // left without a partner.
  for (const char* paired : {"b\\\\", "\\b"}) {
    EXPECT_NE(MultiTermSearch({}, {paired}, {20, 0}).sql.find("image_tags"), std::string::npos)
        << paired;
  }
}

// Here the term is $1 however many filters there are, unlike in the multi-term search; the filters
// follow from $2 and the page comes last.
TEST(ListingStatementTest, SingleTermSearchBindsTheTermFirstAndFiltersAfterIt) {
  // The blanks and the % in the term must reach the database as they are: a single term is neither
  // trimmed nor escaped.
  auto s = SingleTermSearch({"color:blue", "size:xl"}, " Fo%o ", {1, 7});
  // All rows of one tag share priority and relevance, so the lateral part needs only the first
  // limit + offset rows of each tag: 1 + 7 = 8 here. The least() keeps that sum within bigint: for
  // limit 100 and the largest offset it adds 9223372036854775807 - 100, which gives exactly the
  // maximum. Nothing is grouped, so an image comes once for each matching tag, and position orders
  // the rows of one image that are otherwise equal.
  EXPECT_EQ(
      s.sql,
      "SELECT id, url, thumbnail_url, tag_names, images.created_at, match_priority, "
      "relevance FROM (SELECT match_priority, relevance, image_id, position, created_at "
      "FROM (SELECT tag, CASE WHEN tag = $1 THEN 2 ELSE 1 END AS match_priority, "
      "similarity(tag, $1) AS relevance FROM image_tag_counts "
      "WHERE tag ILIKE '%' || $1 || '%') AS ranked CROSS JOIN LATERAL "
      "(SELECT image_id, position, created_at FROM image_tags AS hits "
      "WHERE md5(hits.tag) = md5(ranked.tag) AND coalesce(hits.tag = ranked.tag, false) "
      "AND image_id IN (SELECT image_id FROM image_tags "
      "WHERE md5(tag) = md5($2) AND coalesce(tag = $2, false)) "
      "AND image_id IN (SELECT image_id FROM image_tags "
      "WHERE md5(tag) = md5($3) AND coalesce(tag = $3, false)) "
      "ORDER BY created_at DESC, image_id DESC, position "
      "LIMIT $4::bigint + least($5::bigint, 9223372036854775807 - $4::bigint)) AS hits "
      "ORDER BY match_priority DESC, relevance DESC, created_at DESC, image_id DESC, position "
      "LIMIT $4 OFFSET $5) AS page JOIN images ON images.id = page.image_id "
      "ORDER BY match_priority DESC, relevance DESC, page.created_at DESC, id DESC, position");
  EXPECT_EQ(s.values, (Values{" Fo%o ", "color:blue", "size:xl", "1", "7"}));

  // Without filters the page follows the term directly, as $2 and $3.
  EXPECT_EQ(SingleTermSearch({}, "x", {20, 0}).values, (Values{"x", "20", "0"}));
}

TEST(ListingStatementTest, PlainListingNewestFirst) {
  // The largest 64-bit offset must arrive digit for digit, as no sum is made with it here.
  auto s = PlainListing({"color:blue"}, {100, 9223372036854775807});
  // The constant match_count and relevance give these rows the same seven columns as those of the
  // searches.
  EXPECT_EQ(s.sql,
            "SELECT id, url, thumbnail_url, tag_names, created_at, 0 as match_count, "
            "0.0 as relevance FROM images WHERE 1=1 AND $1 = ANY(tag_names) "
            "ORDER BY created_at DESC LIMIT $2 OFFSET $3");
  EXPECT_EQ(s.values, (Values{"color:blue", "100", "9223372036854775807"}));

  EXPECT_EQ(PlainListing({}, {20, 0}).sql,
            "SELECT id, url, thumbnail_url, tag_names, created_at, 0 as match_count, "
            "0.0 as relevance FROM images WHERE 1=1 ORDER BY created_at DESC LIMIT $1 OFFSET $2");
}

// The result is a piece of a WHERE clause, not a full query: each part starts with AND and is
// appended to the facet statement. The tag and the tags list are separate conditions that an image
// must both meet, while the pieces of the list are alternatives joined by OR. Only the pieces are
// trimmed: " a " stays "% a %", but " oce " becomes "%oce%". The trailing comma leaves an empty
// piece, and its "%%" matches any tag that is not NULL.
TEST(FacetStatementTest, BaseIdsFromTagThenTagsPieces) {
  struct Case {
    std::string tag, tags, sql;
    Values values;
  } cases[] = {
      {"", "", "", {}},
      {"for",
       "",
       " AND image_id IN (SELECT image_id FROM image_tags WHERE tag ILIKE $1)",
       {"%for%"}},
      {"",
       "for, oce ,",
       " AND image_id IN (SELECT image_id FROM image_tags "
       "WHERE tag ILIKE $1 OR tag ILIKE $2 OR tag ILIKE $3)",
       {"%for%", "%oce%", "%%"}},
      {" a ",
       "b",
       " AND image_id IN (SELECT image_id FROM image_tags WHERE tag ILIKE $1)"
       " AND image_id IN (SELECT image_id FROM image_tags WHERE tag ILIKE $2)",
       {"% a %", "%b%"}},
  };
  for (const auto& c : cases) {
    auto base = BaseIdQuery(c.tag, c.tags);
    EXPECT_EQ(base.sql, c.sql) << c.tag << "|" << c.tags;
    EXPECT_EQ(base.values, c.values) << c.tag << "|" << c.tags;
  }
}

TEST(FacetStatementTest, FilterPlaceholdersFollowTheBaseValues) {
  auto base = BaseIdQuery("for", "");
  // The base has already used $1, so the filters take $2 and $3, each bound as category and value
  // joined by a colon.
  auto filtered = FacetCounts(base, {{"color", "green"}, {"size", "xl"}});
  // The md5 of the lowered tag only narrows the rows; tag = $2 decides, so "Color:green" passes
  // the first test and fails the second. Every filter is a condition on the image, not on the tag
  // counted, so the remaining images still count under all their categories. SPLIT_PART takes the
  // second piece alone: "a:b:c" counts as value b of category a.
  EXPECT_EQ(filtered.sql,
            "SELECT SPLIT_PART(tag, ':', 1) as category, SPLIT_PART(tag, ':', 2) as value, "
            "COUNT(*) as count FROM image_tags WHERE tag LIKE '%:%' "
            "AND image_id IN (SELECT image_id FROM image_tags WHERE tag ILIKE $1) "
            "AND image_id IN (SELECT image_id FROM image_tags "
            "WHERE md5(lower(tag)) = md5(lower($2)) AND tag = $2) "
            "AND image_id IN (SELECT image_id FROM image_tags "
            "WHERE md5(lower(tag)) = md5(lower($3)) AND tag = $3) "
            "GROUP BY category, value ORDER BY category, count DESC, value");
  EXPECT_EQ(filtered.values, (Values{"%for%", "color:green", "size:xl"}));

  // Without filters the search condition alone still forces counting from image_tags, because the
  // kept counts cover all images.
  auto searched = FacetCounts(base, {});
  EXPECT_EQ(searched.sql,
            "SELECT SPLIT_PART(tag, ':', 1) as category, SPLIT_PART(tag, ':', 2) as value, "
            "COUNT(*) as count FROM image_tags WHERE tag LIKE '%:%' "
            "AND image_id IN (SELECT image_id FROM image_tags WHERE tag ILIKE $1) "
            "GROUP BY category, value ORDER BY category, count DESC, value");
  EXPECT_EQ(searched.values, (Values{"%for%"}));
}

// Without a search or a filter the counts kept for the whole gallery are read as they are.
TEST(FacetStatementTest, TheWholeGalleryReadsTheKeptCounts) {
  auto whole = FacetCounts(BaseIdQuery("", ""), {});
  // The column tags is renamed to count, so that this statement yields the same three columns in
  // the same order as the counting one.
  EXPECT_EQ(whole.sql,
            "SELECT category, value, tags as count FROM image_facets "
            "ORDER BY category, count DESC, value");
  // The statement has no placeholders, and PostgreSQL refuses parameters that a statement does not
  // use.
  EXPECT_TRUE(whole.values.empty());

  // One filter is enough to leave the kept counts. The empty base has bound nothing, so the filter
  // takes $1.
  auto filtered = FacetCounts(BaseIdQuery("", ""), {{"color", "green"}});
  EXPECT_EQ(filtered.sql,
            "SELECT SPLIT_PART(tag, ':', 1) as category, SPLIT_PART(tag, ':', 2) as value, "
            "COUNT(*) as count FROM image_tags WHERE tag LIKE '%:%' "
            "AND image_id IN (SELECT image_id FROM image_tags "
            "WHERE md5(lower(tag)) = md5(lower($1)) AND tag = $1) "
            "GROUP BY category, value ORDER BY category, count DESC, value");
  EXPECT_EQ(filtered.values, (Values{"color:green"}));
}

// Empty pieces are kept, so a text with n commas always gives n + 1 terms: "a,,b" gives three and
// "," gives two empty ones. Trimming goes by whole characters, not bytes: the byte c2 begins the
// encoding of some white space, yet alone at the end it stays. In "\xff x \xfe" the blanks stay
// because the invalid bytes outside them end the trimming at once.
TEST(SearchParamsTest, TermsAreSplitAtCommasAndTrimmedOfWhiteSpace) {
  struct Case {
    std::string tags;
    Values terms;
  } cases[] = {
      {"a", {"a"}},
      {"nature:forest, NATURE:OCEAN", {"nature:forest", "NATURE:OCEAN"}},
      {" ", {""}},
      {",", {"", ""}},
      {"a,,b", {"a", "", "b"}},
      {"\t a b \r\n", {"a b"}},
      {"\u00a0x\u3000,\u2003y\u0085", {"x", "y"}},  // Unicode white space too
      {"\u200bx", {"\u200bx"}},                     // a zero-width space is not white space
      {"\xc0\xa0x", {"\xc0\xa0x"}},                 // nor is an overlong form of a space
      {"\xff x \xfe", {"\xff x \xfe"}},             // invalid bytes stay
      {"x\xc2", {"x\xc2"}},                         // a cut sequence stays
  };
  for (const auto& c : cases) EXPECT_EQ(SplitTerms(c.tags), c.terms) << c.tags;
}

// The two routes read the same name by different rules. The listing wants a closing bracket at the
// very end and removes just that one, so "filter[[color]]" gives "[color]". The facets do without
// it and remove all that stand at the end, which gives "[color". With nothing between the brackets
// the listing ignores the parameter, while the facets take "filter" as the category. A line break
// also rules a name out for the listing alone.
TEST(SearchParamsTest, FilterNamesOfTheListingAndOfTheFacets) {
  struct Case {
    std::string name;
    std::optional<std::string> listing, facets;
  } cases[] = {
      {"filter[color]", "color", "color"},
      {"filter[color", std::nullopt, "color"},
      {"filter[]", std::nullopt, "filter"},
      {"filter[", std::nullopt, "filter"},
      {"filter", std::nullopt, std::nullopt},
      {"filter[[color]]", "[color]", "[color"},
      {"filter[a]b]", "a]b", "a]b"},
      {"filter[a]b", std::nullopt, "a]b"},
      {"filter[colour:deep]", "colour:deep", "colour:deep"},
      {"filter[a\nb]", std::nullopt, "a\nb"},
      {"filter[\xff]", "\xff", "\xff"},
      {"Filter[color]", std::nullopt, std::nullopt},
      {"xfilter[color]", std::nullopt, std::nullopt},
      {"filter(color)", std::nullopt, std::nullopt},
  };
  // Each name goes through both functions, so a change that makes the two rules alike fails here.
  for (const auto& c : cases) {
    EXPECT_EQ(ListingFilterCategory(c.name), c.listing) << c.name;
    EXPECT_EQ(FacetFilterCategory(c.name), c.facets) << c.name;
  }
}

}  // namespace
}  // namespace portfolio::store
