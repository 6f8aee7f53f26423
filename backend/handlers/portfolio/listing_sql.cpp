#include "backend/handlers/portfolio/listing_sql.h"

#include <algorithm>

#include "backend/logger/logger.h"

namespace portfolio {
namespace {

constexpr char kImageColumns[] = "SELECT id, url, thumbnail_url, tag_names, created_at";
constexpr char kFilterCondition[] = " AND $%d = ANY(tag_names)";
constexpr char kTermRelevance[] = "MAX(similarity(t, $%d))";
constexpr char kLimitOffset[] = " LIMIT $%d OFFSET $%d";
constexpr char kMultiTermColumns[] =
    "SELECT id, url, thumbnail_url, tag_names, created_at, match_count, relevance FROM ("
    "SELECT image_id, COUNT(t) as match_count, ";

// The searches read the tags from image_tags (init-script.sql, "Gallery tags"), where indexes find
// them, instead of unnesting every image's tags: a row of image_tags is a non-NULL element of
// tag_names, and a NULL element matches no term anyway.
constexpr char kMultiTermHits[] =
    " as relevance FROM (SELECT image_id, tag AS t FROM image_tags WHERE ";
constexpr char kMultiTermJoin[] =
    ") AS hits GROUP BY image_id) AS matched JOIN images ON images.id = matched.image_id"
    " WHERE 1=1";
// Images equal in match count, relevance and creation came in whatever order the plan gave (the
// unnesting statement's hash aggregate gave another one after an ANALYZE of the same rows); the id
// fixes it, so that pages neither repeat nor skip such images.
constexpr char kMultiTermOrder[] =
    " ORDER BY match_count DESC, relevance DESC, created_at DESC, id";
// A pattern that ends in an unpaired "\" is an error, raised only when a tag reaches that term:
// after the images were filtered and after the earlier terms failed on it. Such a search runs as
// it always did, on every image's unnested tags, where that order is fixed, so that it fails, or
// not, as before.
constexpr char kUnnestedFrom[] = " as relevance FROM images, unnest(tag_names) as t WHERE (";
constexpr char kUnnestedMatch[] = "t ILIKE $%d";
constexpr char kUnnestedOrder[] =
    " GROUP BY id, url, thumbnail_url, tag_names, created_at"
    " ORDER BY match_count DESC, relevance DESC, created_at DESC";
// Without a wildcard or an escape in it, "t ILIKE term" holds exactly when lower(t) = lower(term):
// in a UTF-8 database (scripts/lib/pg.sh makes no other kind) ILIKE lower-cases both texts and
// then matches the pattern, which without wildcards or escapes matches only the same bytes, as =
// does under the database's deterministic collation. The index on the lower-cased tags (a digest of
// them) finds them. The comparison is written with lower() rather than ILIKE so that the planner
// does not also search the trigram index for it, beside the digest's. A term with "%", "_" or "\"
// keeps ILIKE alone, which the trigram index serves.
constexpr char kTermEqual[] = "(md5(lower(tag)) = md5(lower($%d)) AND lower(tag) = lower($%d))";
constexpr char kTermPattern[] = "(tag ILIKE $%d)";

constexpr char kSingleTermColumns[] =
    "SELECT id, url, thumbnail_url, tag_names, created_at, match_priority, relevance FROM (";
// The tags in the order in which the scan of images and of their arrays met them (the table's
// physical order, then the place in the array), so that the sort below, with the same keys and the
// same page, orders rows that tie on every key as it did. Each tag found fetches its image by the
// primary key: the subquery with OFFSET 0 is not merged into the join, which keeps the planner
// from hashing every image when many tags match.
constexpr char kSingleTermHits[] =
    ", CASE WHEN t = $1 THEN 2 ELSE 1 END as match_priority, similarity(t, $1) as relevance"
    " FROM (SELECT image_id, position, tag AS t FROM image_tags"
    " WHERE tag ILIKE '%' || $1 || '%') AS hits CROSS JOIN LATERAL"
    " (SELECT ctid AS place, id, url, thumbnail_url, tag_names, created_at FROM images"
    " WHERE images.id = hits.image_id OFFSET 0) AS images WHERE 1=1";
constexpr char kSingleTermOrder[] =
    " ORDER BY images.place, hits.position) AS found"
    " ORDER BY match_priority DESC, relevance DESC, created_at DESC";

constexpr char kPlainFrom[] = ", 0 as match_count, 0.0 as relevance FROM images WHERE 1=1";
constexpr char kPlainOrder[] = " ORDER BY created_at DESC";

// One condition per filter value, numbered from first.
std::string filterConditions(size_t count, int first) {
  std::string out;
  for (size_t i = 0; i < count; ++i) out += logger::Sprintf(kFilterCondition, first + int(i));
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

}  // namespace

BoundStatement MultiTermSearch(const std::vector<std::string>& filterValues,
                               const std::vector<std::string>& terms, Page page) {
  int k = int(filterValues.size()), n = int(terms.size());
  bool unnested = std::any_of(terms.begin(), terms.end(), endsInEscape);
  std::string matches, relevance;
  for (int i = 1; i <= n; ++i) {
    if (i > 1) matches += " OR ", relevance += " + ";
    int number = k + i;
    matches += unnested ? logger::Sprintf(kUnnestedMatch, number)
               : terms[i - 1].find_first_of("%_\\") == std::string::npos
                   ? logger::Sprintf(kTermEqual, number, number)
                   : logger::Sprintf(kTermPattern, number);
    relevance += logger::Sprintf(kTermRelevance, number);
  }
  BoundStatement statement;
  statement.sql = unnested
                      ? std::string(kImageColumns) + ", COUNT(t) as match_count, " + relevance +
                            kUnnestedFrom + matches + ")" + filterConditions(k, 1) + kUnnestedOrder
                      : std::string(kMultiTermColumns) + relevance + kMultiTermHits + matches +
                            kMultiTermJoin + filterConditions(k, 1) + kMultiTermOrder;
  statement.sql += limitOffset(k + n + 1);
  statement.values = filterValues;
  statement.values.insert(statement.values.end(), terms.begin(), terms.end());
  bindPage(statement, page);
  return statement;
}

BoundStatement SingleTermSearch(const std::vector<std::string>& filterValues,
                                const std::string& term, Page page) {
  int k = int(filterValues.size());
  BoundStatement statement;
  statement.sql = std::string(kSingleTermColumns) + kImageColumns + kSingleTermHits +
                  filterConditions(k, 2) + kSingleTermOrder + limitOffset(k + 2);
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

}  // namespace portfolio
