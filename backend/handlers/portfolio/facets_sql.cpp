/*
 * Builds, without running them, a statement that selects image ids by tag and one that counts
 * those images' tags per category and value. FacetCounts wraps the result of BaseIdQuery as a
 * subquery and carries its values on. Search texts go into values, and the SQL gets only their
 * placeholder numbers, so text and values must grow together.
 */
#include "backend/handlers/portfolio/facets_sql.h"

#include "backend/handlers/portfolio/search_params.h"
#include "backend/logger/logger.h"

namespace portfolio {
namespace {

// The always true 1=1 lets each condition be appended with a leading AND, whether or not another
// came before.
constexpr char kAllImageIds[] = "SELECT DISTINCT id FROM images WHERE 1=1";
constexpr char kTagCondition[] =
    " AND EXISTS (SELECT 1 FROM unnest(tag_names) AS t WHERE t ILIKE $%d)";
constexpr char kTermsConditionStart[] = " AND EXISTS (SELECT 1 FROM unnest(tag_names) AS t WHERE ";
constexpr char kTermMatch[] = "t ILIKE $%d";

constexpr char kFacetStart[] =
    "SELECT SPLIT_PART(t, ':', 1) as category, SPLIT_PART(t, ':', 2) as value, COUNT(*) as count"
    " FROM (";
// Only tags with a colon are counted: "style:modern" falls under category style with value modern.
constexpr char kFacetJoin[] =
    ") as img_ids JOIN images ON images.id = img_ids.id"
    " JOIN unnest(images.tag_names) as t ON true WHERE t LIKE '%:%'";
constexpr char kFilterCondition[] = "AND $%d = ANY(tag_names)";
constexpr char kFacetOrder[] = " GROUP BY category, value ORDER BY category, count DESC";

std::string containing(const std::string& text) { return "%" + text + "%"; }

}  // namespace

BoundStatement BaseIdQuery(const std::string& tag, const std::string& tags) {
  BoundStatement query{kAllImageIds, {}};
  if (!tag.empty()) {
    // The value is added first, so that the new size is its placeholder number, counted from 1.
    query.values.push_back(containing(tag));
    query.sql += logger::Sprintf(kTagCondition, int(query.values.size()));
  }
  if (!tags.empty()) {
    std::string matches;
    for (const std::string& term : SplitTerms(tags)) {
      query.values.push_back(containing(term));
      // One matching term is enough within tags, while tag, when also given, must match as well.
      if (!matches.empty()) matches += " OR ";
      matches += logger::Sprintf(kTermMatch, int(query.values.size()));
    }
    query.sql += kTermsConditionStart + matches + ")";
  }
  return query;
}

BoundStatement FacetCounts(const BoundStatement& baseIds,
                           const std::map<std::string, std::string>& filters) {
  // The base values stay in front so their numbers remain right: after two of them the first
  // filter becomes $3.
  BoundStatement statement{kFacetStart + baseIds.sql + kFacetJoin, baseIds.values};
  for (const auto& [category, value] : filters) {
    // Unlike the searches above, a filter must equal a whole tag, case included, and an image must
    // carry the tags of all filters.
    statement.values.push_back(category + ":" + value);
    statement.sql += " ";
    statement.sql += logger::Sprintf(kFilterCondition, int(statement.values.size()));
  }
  statement.sql += kFacetOrder;
  return statement;
}

}  // namespace portfolio
