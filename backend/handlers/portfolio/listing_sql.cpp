#include "backend/handlers/portfolio/listing_sql.h"

#include "backend/logger/logger.h"

namespace portfolio {
namespace {

constexpr char kImageColumns[] = "SELECT id, url, thumbnail_url, tag_names, created_at";
constexpr char kFilterCondition[] = " AND $%d = ANY(tag_names)";
constexpr char kTermMatch[] = "t ILIKE $%d";
constexpr char kTermRelevance[] = "MAX(similarity(t, $%d))";
constexpr char kLimitOffset[] = " LIMIT $%d OFFSET $%d";

constexpr char kMultiTermFrom[] = " as relevance FROM images, unnest(tag_names) as t WHERE (";
constexpr char kMultiTermOrder[] =
    " GROUP BY id, url, thumbnail_url, tag_names, created_at"
    " ORDER BY match_count DESC, relevance DESC, created_at DESC";

constexpr char kSingleTermFrom[] =
    ", CASE WHEN t = $1 THEN 2 ELSE 1 END as match_priority, similarity(t, $1) as relevance"
    " FROM images, unnest(tag_names) as t WHERE t ILIKE '%' || $1 || '%'";
constexpr char kSingleTermOrder[] =
    " ORDER BY match_priority DESC, relevance DESC, created_at DESC";

constexpr char kPlainFrom[] = ", 0 as match_count, 0.0 as relevance FROM images WHERE 1=1";
constexpr char kPlainOrder[] = " ORDER BY created_at DESC";

// One condition per filter value, numbered from first.
std::string filterConditions(size_t count, int first) {
  std::string out;
  for (size_t i = 0; i < count; ++i) out += logger::Sprintf(kFilterCondition, first + int(i));
  return out;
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
  std::string matches, relevance;
  for (int i = 1; i <= n; ++i) {
    if (i > 1) matches += " OR ", relevance += " + ";
    matches += logger::Sprintf(kTermMatch, k + i);
    relevance += logger::Sprintf(kTermRelevance, k + i);
  }
  BoundStatement statement;
  statement.sql = std::string(kImageColumns) + ", COUNT(t) as match_count, " + relevance +
                  kMultiTermFrom + matches + ")" + filterConditions(k, 1) + kMultiTermOrder +
                  limitOffset(k + n + 1);
  statement.values = filterValues;
  statement.values.insert(statement.values.end(), terms.begin(), terms.end());
  bindPage(statement, page);
  return statement;
}

BoundStatement SingleTermSearch(const std::vector<std::string>& filterValues,
                                const std::string& term, Page page) {
  int k = int(filterValues.size());
  BoundStatement statement;
  statement.sql = std::string(kImageColumns) + kSingleTermFrom + filterConditions(k, 2) +
                  kSingleTermOrder + limitOffset(k + 2);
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
