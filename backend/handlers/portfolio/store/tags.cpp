/*
 * Reads the tag suggestions and records the tag names that come with uploads. Suggestions go
 * through PublicReads, so they hold only its share of the connections, while inserts use the pool
 * directly and don't compete for that share.
 */
#include "backend/handlers/portfolio/store/tags.h"

#include "backend/handlers/portfolio/store/skip_unreadable.h"
#include "backend/http/status_error.h"
#include "backend/logger/logger.h"

namespace portfolio::store {
namespace {

constexpr const char* kListAllTags = "SELECT id, name FROM tags ORDER BY name LIMIT 20";
constexpr const char* kListTagsByPrefix =
    "SELECT id, name FROM tags WHERE name ILIKE $1 ORDER BY name LIMIT 20";
// A name already stored, or repeated within one upload, inserts nothing and raises no error, so it
// isn't logged as a failure. ON CONFLICT (name) needs a unique index on that column.
constexpr const char* kInsertTag =
    "INSERT INTO tags (name) VALUES ($1) ON CONFLICT (name) DO NOTHING";

Tag readTag(const pqxx::row& row) {
  return Tag{row["id"].as<int64_t>(), row["name"].as<std::string>()};
}

}  // namespace

std::vector<Tag> FindTags(PublicReads& pool, const context::Context& ctx,
                          const std::string& prefix) {
  pqxx::result rows = http::OrFailInternal("Failed to list tags", [&] {
    return prefix.empty() ? pool.Query(ctx, kListAllTags)
                          : pool.Query(ctx, kListTagsByPrefix, prefix + "%");
  });
  return ReadRowsSkippingUnreadable(rows, readTag, "Failed to scan tag");
}

void InsertTagsLoggingFailures(db::ConnectionPool& pool, const context::Context& ctx,
                               const std::vector<std::string>& names) {
  // Each name is its own statement, so one failure doesn't undo or stop the others.
  for (const std::string& name : names) {
    if (name.empty()) continue;
    try {  // a tag that fails only misses from the suggestions; the image stays recorded
      pool.Query(ctx, kInsertTag, name);
    } catch (const std::exception& e) {
      logger::Printf("Failed to insert tag %s: %s", name.c_str(), e.what());
    }
  }
}

}  // namespace portfolio::store
