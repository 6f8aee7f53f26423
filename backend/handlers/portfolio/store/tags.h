#pragma once
// The tag names that the uploads keep for the suggestions, and the suggestions.
#include <string>
#include <vector>

#include "backend/db/pool.h"
#include "backend/handlers/portfolio/images.h"
#include "backend/handlers/portfolio/store/public_reads.h"

namespace portfolio::store {

// Up to 20 tags whose names start with prefix (ILIKE; every tag when it is empty), by name.
// Rows that can't be read are logged and left out; 500 when the statement fails.
std::vector<Tag> FindTags(PublicReads& pool, const context::Context& ctx,
                          const std::string& prefix);

// Adds each non-empty name to the tags not yet known. A name that fails is logged and passed
// over: the image it came with is already recorded.
void InsertTagsLoggingFailures(db::ConnectionPool& pool, const context::Context& ctx,
                               const std::vector<std::string>& names);

}  // namespace portfolio::store
