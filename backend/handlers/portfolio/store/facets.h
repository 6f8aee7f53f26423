#pragma once
// The filter facets: their statements and their runs.
#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "backend/handlers/portfolio/store/bound_statement.h"
#include "backend/handlers/portfolio/store/public_reads.h"

namespace portfolio::store {

// Conditions on image_tags.image_id that keep the images with a tag containing "tag" and a tag
// containing one of the "tags" pieces (ILIKE, so without regard to case), and their values; no
// condition (every image) when both are empty.
BoundStatement BaseIdQuery(const std::string& tag, const std::string& tags);

// Per category and value, the number of categorised tags on the images of baseIds that also
// carry every filter ("category:value"), ordered by category, then count, highest first, then
// value. The filters' placeholders follow those of baseIds.
BoundStatement FacetCounts(const BoundStatement& baseIds,
                           const std::map<std::string, std::string>& filters);

// One value of a tag category and its count.
struct FacetRow {
  std::string category, value;
  int64_t count = 0;
};

// The counts of FacetCounts(BaseIdQuery(tag, tags), filters), in its order; rows that can't be
// read are passed over. 500 when the statement fails.
std::vector<FacetRow> CountFacets(PublicReads& pool, const context::Context& ctx,
                                  const std::string& tag, const std::string& tags,
                                  const std::map<std::string, std::string>& filters);

// CountFacets without filters, run beside a filtered count (its failure is logged as the
// unfiltered one's).
std::vector<FacetRow> CountUnfilteredFacets(PublicReads& pool, const context::Context& ctx,
                                            const std::string& tag, const std::string& tags);

}  // namespace portfolio::store
