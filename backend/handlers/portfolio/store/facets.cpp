#include "backend/handlers/portfolio/store/facets.h"

#include "backend/handlers/portfolio/search_params.h"
#include "backend/handlers/portfolio/store/skip_unreadable.h"
#include "backend/logger/logger.h"

namespace portfolio::store {
namespace {

// The tags come from image_tags and the whole gallery's counts from image_facets, both kept by
// triggers on images (init-script.sql, "Gallery tags"), rather than from unnesting every image.
constexpr char kTagCondition[] =
    " AND image_id IN (SELECT image_id FROM image_tags WHERE tag ILIKE $%d)";
constexpr char kTermsConditionStart[] = " AND image_id IN (SELECT image_id FROM image_tags WHERE ";
constexpr char kTermMatch[] = "tag ILIKE $%d";
// "$n = ANY(tag_names)": some element equals the filter value; the index on the lower-cased tags
// (a digest of them) finds the candidates.
constexpr char kFacetFilterCondition[] =
    " AND image_id IN (SELECT image_id FROM image_tags WHERE md5(lower(tag)) = md5(lower($%d)) AND "
    "tag = "
    "$%d)";

constexpr char kFacetCounts[] =
    "SELECT SPLIT_PART(tag, ':', 1) as category, SPLIT_PART(tag, ':', 2) as value, COUNT(*) as "
    "count"
    " FROM image_tags WHERE tag LIKE '%:%'";
constexpr char kFacetGroup[] = " GROUP BY category, value";
// Values of one category with equal counts came in the order of the old statement's hash
// aggregate, which its plan chose; by value they come the same way every time.
constexpr char kFacetOrder[] = " ORDER BY category, count DESC, value";
constexpr char kGalleryFacets[] = "SELECT category, value, tags as count FROM image_facets";

std::string containing(const std::string& text) { return "%" + text + "%"; }

FacetRow readFacet(const pqxx::row& row) {
  return {row["category"].as<std::string>(), row["value"].as<std::string>(),
          row["count"].as<int64_t>()};
}

// The counted rows of the statement; a failure of the statement ends the request, logged under
// failure.
std::vector<FacetRow> countFacets(PublicReads& pool, const context::Context& ctx,
                                  const BoundStatement& statement, const char* failure) {
  pqxx::result rows = http::OrFailInternal(failure, [&] { return statement.Run(pool, ctx); });
  // A row that does not read as a count is left out of the facets.
  return ReadRowsSkippingUnreadable(rows, readFacet);
}

}  // namespace

BoundStatement BaseIdQuery(const std::string& tag, const std::string& tags) {
  BoundStatement query;
  if (!tag.empty()) {
    query.values.push_back(containing(tag));
    query.sql += logger::Sprintf(kTagCondition, int(query.values.size()));
  }
  if (!tags.empty()) {
    std::string matches;
    for (const std::string& term : SplitTerms(tags)) {
      query.values.push_back(containing(term));
      if (!matches.empty()) matches += " OR ";
      matches += logger::Sprintf(kTermMatch, int(query.values.size()));
    }
    query.sql += kTermsConditionStart + matches + ")";
  }
  return query;
}

BoundStatement FacetCounts(const BoundStatement& baseIds,
                           const std::map<std::string, std::string>& filters) {
  if (baseIds.sql.empty() && filters.empty()) {
    return {std::string(kGalleryFacets) + kFacetOrder, {}};
  }
  BoundStatement statement{kFacetCounts + baseIds.sql, baseIds.values};
  for (const auto& [category, value] : filters) {
    statement.values.push_back(category + ":" + value);
    int number = int(statement.values.size());
    statement.sql += logger::Sprintf(kFacetFilterCondition, number, number);
  }
  statement.sql += std::string(kFacetGroup) + kFacetOrder;
  return statement;
}

std::vector<FacetRow> CountFacets(PublicReads& pool, const context::Context& ctx,
                                  const std::string& tag, const std::string& tags,
                                  const std::map<std::string, std::string>& filters) {
  return countFacets(pool, ctx, FacetCounts(BaseIdQuery(tag, tags), filters),
                     "Failed to list filters");
}

std::vector<FacetRow> CountUnfilteredFacets(PublicReads& pool, const context::Context& ctx,
                                            const std::string& tag, const std::string& tags) {
  return countFacets(pool, ctx, FacetCounts(BaseIdQuery(tag, tags), {}),
                     "Failed to list unfiltered filters");
}

}  // namespace portfolio::store
