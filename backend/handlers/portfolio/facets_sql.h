#pragma once
// The statements of the filter facets.
#include <map>
#include <string>

#include "backend/handlers/portfolio/bound_statement.h"

namespace portfolio {

// Conditions on image_tags.image_id that keep the images with a tag containing "tag" and a tag
// containing one of the "tags" pieces (ILIKE, so without regard to case), and their values; no
// condition (every image) when both are empty.
BoundStatement BaseIdQuery(const std::string& tag, const std::string& tags);

// Per category and value, the number of categorised tags on the images of baseIds that also
// carry every filter ("category:value"), ordered by category, then count, highest first, then
// value. The filters' placeholders follow those of baseIds.
BoundStatement FacetCounts(const BoundStatement& baseIds,
                           const std::map<std::string, std::string>& filters);

}  // namespace portfolio
