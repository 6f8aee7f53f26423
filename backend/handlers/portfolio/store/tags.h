#pragma once
// The tag suggestions.
#include <string>
#include <vector>

#include "backend/handlers/portfolio/images.h"
#include "backend/handlers/portfolio/store/public_reads.h"

namespace portfolio::store {

// Up to 20 tags whose names start with prefix (ILIKE; every tag when it is empty), by name.
// Rows that can't be read are logged and left out; 500 when the statement fails.
std::vector<Tag> FindTags(PublicReads& pool, const context::Context& ctx,
                          const std::string& prefix);

}  // namespace portfolio::store
