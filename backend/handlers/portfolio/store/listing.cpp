#include "backend/handlers/portfolio/store/listing.h"

#include <algorithm>

#include "backend/handlers/portfolio/search_params.h"
#include "backend/handlers/portfolio/store/images.h"
#include "backend/handlers/portfolio/store/skip_unreadable.h"
#include "backend/logger/logger.h"

namespace portfolio::store {
namespace {

constexpr char kImageColumns[] = "SELECT id, url, thumbnail_url, tag_names, created_at";
constexpr char kFilterCondition[] = " AND $%d = ANY(tag_names)";
constexpr char kLimitOffset[] = " LIMIT $%d OFFSET $%d";

// The searches start from the distinct tags that image_tag_counts keeps (init-script.sql, "Gallery
// tags"): whether a tag matches a term, and how similar it is to it, depend on the tag's text
// alone, so they are worked out once per distinct tag rather than once per image carrying it. The
// images then come from image_tags, whose rows are the non-NULL elements of tag_names (a NULL
// element matches no term anyway).
//
// The multi-term order (number of matching tags, summed best similarity, newest) depends on the
// whole set of an image's matching tags, so every row of image_tags with a matching tag is read
// and grouped by image; but only from the index of the tag, with the similarities of its distinct
// tag, and the images themselves are read for the page alone. A filter "$n = ANY(tag_names)"
// holds exactly when image_tags has a row of that image with that very tag.
//
// A tag's rows are found by the digest of the tag and then compared whole, in case two tags share
// a digest. The comparison is written as coalesce(tag = ..., false), the same for texts that are
// never NULL, so that the planner neither searches the trigram index for it nor multiplies its
// selectivity with the digest's: it would expect a hundredth of a tag's rows and sort them all
// rather than read the first few in the index's order.
constexpr char kMultiTermColumns[] =
    "SELECT id, url, thumbnail_url, tag_names, images.created_at, match_count, relevance FROM ("
    "SELECT image_id, COUNT(*) AS match_count, ";
constexpr char kTermRelevance[] = "MAX(relevance%d)";
constexpr char kMultiTermTagsStart[] = " AS relevance, hits.created_at FROM (SELECT tag";
constexpr char kTagRelevance[] = ", similarity(tag, $%d) AS relevance%d";
constexpr char kMultiTermTagsWhere[] = " FROM image_tag_counts WHERE ";
// OFFSET 0 keeps the matching tags a subquery of their own, so that each tag's similarities are
// worked out once, not once per row of image_tags that carries it.
constexpr char kMultiTermHits[] =
    " OFFSET 0) AS matching JOIN image_tags AS hits"
    " ON md5(hits.tag) = md5(matching.tag) AND coalesce(hits.tag = matching.tag, false)"
    " WHERE 1=1";
constexpr char kTagFilterCondition[] =
    " AND image_id IN (SELECT image_id FROM image_tags"
    " WHERE md5(tag) = md5($%d) AND coalesce(tag = $%d, false))";
// Images equal in match count, relevance and creation came in whatever order the plan gave (the
// unnesting statement's hash aggregate gave another one after an ANALYZE of the same rows); the id
// fixes it, so that pages neither repeat nor skip such images.
constexpr char kMultiTermGroup[] =
    " GROUP BY image_id, hits.created_at"
    " ORDER BY match_count DESC, relevance DESC, created_at DESC, image_id";
constexpr char kMultiTermJoin[] =
    ") AS page JOIN images ON images.id = page.image_id"
    " ORDER BY match_count DESC, relevance DESC, page.created_at DESC, id";
// A pattern that ends in an unpaired "\" is an error, raised only when a tag reaches that term:
// after the images were filtered and after the earlier terms failed on it. Such a search runs as
// it always did, on every image's unnested tags, where that order is fixed, so that it fails, or
// not, as before.
constexpr char kUnnestedRelevance[] = "MAX(similarity(t, $%d))";
constexpr char kUnnestedFrom[] = " as relevance FROM images, unnest(tag_names) as t WHERE (";
constexpr char kUnnestedMatch[] = "t ILIKE $%d";
// Ties are broken by id here too: the sort comes after every tag was matched, so it changes no
// failure.
constexpr char kUnnestedOrder[] =
    " GROUP BY id, url, thumbnail_url, tag_names, created_at"
    " ORDER BY match_count DESC, relevance DESC, created_at DESC, id";
// Without a wildcard or an escape in it, "tag ILIKE term" holds exactly when lower(tag) =
// lower(term): in a UTF-8 database (scripts/lib/pg.sh makes no other kind) ILIKE lower-cases both
// texts and then matches the pattern, which without wildcards or escapes matches only the same
// bytes, as = does under the database's deterministic collation. The index on the lower-cased tags
// (a digest of them) finds them. The comparison is written with lower() rather than ILIKE so that
// the planner does not also search the trigram index for it, beside the digest's. A term with
// "%", "_" or "\" keeps ILIKE alone, which the trigram index serves.
constexpr char kTermEqual[] = "(md5(lower(tag)) = md5(lower($%d)) AND lower(tag) = lower($%d))";
constexpr char kTermPattern[] = "(tag ILIKE $%d)";

// The single-term order (a tag equal to the term, then similarity, then newest) ranks the distinct
// matching tags by their first two keys; each tag's rows then come newest first from the index on
// (md5(tag), created_at), no more of them than the page reaches, and the tags of equal rank are
// merged by the sort. Rows equal in all three keys come by image, highest id first, then by place
// in the array, as that index gives them. The images are read for the page alone.
constexpr char kSingleTermStart[] =
    "SELECT id, url, thumbnail_url, tag_names, images.created_at, match_priority, relevance FROM"
    " (SELECT match_priority, relevance, image_id, position, created_at FROM"
    " (SELECT tag, CASE WHEN tag = $1 THEN 2 ELSE 1 END AS match_priority,"
    " similarity(tag, $1) AS relevance FROM image_tag_counts"
    " WHERE tag ILIKE '%' || $1 || '%') AS ranked CROSS JOIN LATERAL"
    " (SELECT image_id, position, created_at FROM image_tags AS hits"
    " WHERE md5(hits.tag) = md5(ranked.tag) AND coalesce(hits.tag = ranked.tag, false)";
// Rows of one tag up to the end of the page: limit + offset, which an offset near the largest
// bigint would carry past it.
constexpr char kSingleTermTagPage[] =
    " ORDER BY created_at DESC, image_id DESC, position"
    " LIMIT $%d::bigint + least($%d::bigint, 9223372036854775807 - $%d::bigint)) AS hits"
    " ORDER BY match_priority DESC, relevance DESC, created_at DESC, image_id DESC, position";
constexpr char kSingleTermJoin[] =
    ") AS page JOIN images ON images.id = page.image_id"
    " ORDER BY match_priority DESC, relevance DESC, page.created_at DESC, id DESC, position";

constexpr char kPlainFrom[] = ", 0 as match_count, 0.0 as relevance FROM images WHERE 1=1";
constexpr char kPlainOrder[] = " ORDER BY created_at DESC";

// One condition per filter value, numbered from first.
std::string filterConditions(size_t count, int first) {
  std::string out;
  for (size_t i = 0; i < count; ++i) out += logger::Sprintf(kFilterCondition, first + int(i));
  return out;
}

// The same conditions on image_tags.image_id, for the searches, which start from image_tags.
std::string tagFilterConditions(size_t count, int first) {
  std::string out;
  for (size_t i = 0; i < count; ++i) {
    int number = first + int(i);
    out += logger::Sprintf(kTagFilterCondition, number, number);
  }
  return out;
}

bool endsInEscape(const std::string& pattern) {
  for (size_t i = 0; i < pattern.size(); ++i) {
    if (pattern[i] == '\\' && ++i == pattern.size()) return true;
  }
  return false;
}

std::string limitOffset(int first) { return logger::Sprintf(kLimitOffset, first, first + 1); }

void bindPage(BoundStatement& statement, Page page) {
  statement.values.push_back(std::to_string(page.limit));
  statement.values.push_back(std::to_string(page.offset));
}

BoundStatement searchStatement(const ImageSearch& search) {
  if (!search.tags.empty()) {
    return MultiTermSearch(search.filterValues, SplitTerms(search.tags), search.page);
  }
  if (!search.tag.empty()) return SingleTermSearch(search.filterValues, search.tag, search.page);
  return PlainListing(search.filterValues, search.page);
}

}  // namespace

BoundStatement MultiTermSearch(const std::vector<std::string>& filterValues,
                               const std::vector<std::string>& terms, Page page) {
  int k = int(filterValues.size()), n = int(terms.size());
  BoundStatement statement;
  if (std::any_of(terms.begin(), terms.end(), endsInEscape)) {
    std::string matches, relevance;
    for (int i = 1; i <= n; ++i) {
      if (i > 1) matches += " OR ", relevance += " + ";
      matches += logger::Sprintf(kUnnestedMatch, k + i);
      relevance += logger::Sprintf(kUnnestedRelevance, k + i);
    }
    statement.sql = std::string(kImageColumns) + ", COUNT(t) as match_count, " + relevance +
                    kUnnestedFrom + matches + ")" + filterConditions(k, 1) + kUnnestedOrder +
                    limitOffset(k + n + 1);
  } else {
    std::string matches, relevance, tagRelevance;
    for (int i = 1; i <= n; ++i) {
      if (i > 1) matches += " OR ", relevance += " + ";
      int number = k + i;
      matches += terms[i - 1].find_first_of("%_\\") == std::string::npos
                     ? logger::Sprintf(kTermEqual, number, number)
                     : logger::Sprintf(kTermPattern, number);
      relevance += logger::Sprintf(kTermRelevance, i);
      tagRelevance += logger::Sprintf(kTagRelevance, number, i);
    }
    statement.sql = std::string(kMultiTermColumns) + relevance + kMultiTermTagsStart +
                    tagRelevance + kMultiTermTagsWhere + matches + kMultiTermHits +
                    tagFilterConditions(k, 1) + kMultiTermGroup + limitOffset(k + n + 1) +
                    kMultiTermJoin;
  }
  statement.values = filterValues;
  statement.values.insert(statement.values.end(), terms.begin(), terms.end());
  bindPage(statement, page);
  return statement;
}

BoundStatement SingleTermSearch(const std::vector<std::string>& filterValues,
                                const std::string& term, Page page) {
  int k = int(filterValues.size());
  BoundStatement statement;
  statement.sql = std::string(kSingleTermStart) + tagFilterConditions(k, 2) +
                  logger::Sprintf(kSingleTermTagPage, k + 2, k + 3, k + 2) + limitOffset(k + 2) +
                  kSingleTermJoin;
  statement.values.push_back(term);
  statement.values.insert(statement.values.end(), filterValues.begin(), filterValues.end());
  bindPage(statement, page);
  return statement;
}

BoundStatement PlainListing(const std::vector<std::string>& filterValues, Page page) {
  int k = int(filterValues.size());
  BoundStatement statement;
  statement.sql = std::string(kImageColumns) + kPlainFrom + filterConditions(k, 1) + kPlainOrder +
                  limitOffset(k + 1);
  statement.values = filterValues;
  bindPage(statement, page);
  return statement;
}

std::set<std::string> AllowedCategories(PublicReads& pool, const context::Context& ctx) {
  return http::OrFailInternal("Failed to get allowed categories", [&] {
    std::set<std::string> categories;
    for (const auto& row : pool.Query(ctx, kAllowedCategoriesSQL)) {
      pqxx::field category = row["category"];
      if (category.is_null() || category.as<std::string>().empty()) continue;  // "" is ":value"
      categories.insert(category.as<std::string>());
    }
    return categories;
  });
}

std::vector<Image> SearchImages(PublicReads& pool, const context::Context& ctx,
                                const ImageSearch& search) {
  BoundStatement statement = searchStatement(search);
  pqxx::result rows =
      http::OrFailInternal("Failed to list images", [&] { return statement.Run(pool, ctx); });
  return ReadRowsSkippingUnreadable(rows, ReadImage, "Failed to scan image");
}

}  // namespace portfolio::store
