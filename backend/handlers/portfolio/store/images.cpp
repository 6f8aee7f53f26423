#include "backend/handlers/portfolio/store/images.h"

#include "backend/db/read.h"
#include "backend/http/status_error.h"

namespace portfolio::store {
namespace {

// The image key appears in the full-size object's URL followed by its extension; the
// thumbnail's URL has "_thumb" after the key and so never matches. The index of the keys in both
// URLs (init-script.sql, "Gallery lookup") finds the rows that may match, the LIKE decides, and of
// several matches the first in the table's order is the one a scan of the table would meet first.
constexpr char kImageByKey[] =
    "SELECT id, url, thumbnail_url, tag_names, created_at FROM images "
    "WHERE image_url_keys(url, thumbnail_url) @> ARRAY[$1] "
    "AND (url LIKE $2 OR thumbnail_url LIKE $2) ORDER BY ctid LIMIT 1";

constexpr const char* kFindImage = "SELECT url, thumbnail_url FROM images WHERE id = $1";
constexpr const char* kDeleteImage = "DELETE FROM images WHERE id = $1";

constexpr const char* kInsertImage =
    "INSERT INTO images (url, thumbnail_url, tag_names) VALUES ($1, $2, $3) RETURNING id";

}  // namespace

Image ReadImage(const pqxx::row& row) {
  Image image;
  image.id = row["id"].as<std::string>();
  image.url = row["url"].as<std::string>();
  image.thumbnailUrl = row["thumbnail_url"].as<std::string>();
  image.tagNames = db::ReadTextArray(row["tag_names"]);
  image.createdAt = db::ReadTime(row["created_at"]);
  return image;
}

Image FindImageByKey(db::ConnectionPool& pool, const context::Context& ctx,
                     const std::string& key) {
  return http::OrFail(404, kImageNotFound, "Failed to get image", [&] {
    // Prepared once per connection: its generic plan still searches the index of keys.
    pqxx::result rows = pool.Query(ctx, kImageByKey, key, "%" + key + ".%");
    if (rows.empty()) throw std::runtime_error("no rows in result set");
    return ReadImage(rows[0]);
  });
}

ImageObjects FindImageObjects(db::ConnectionPool& pool, const context::Context& ctx,
                              const std::string& id) {
  return http::OrFail(404, kImageNotFound, "Failed to find image", [&] {
    pqxx::result rows = pool.Query(ctx, kFindImage, id);
    if (rows.empty()) throw std::runtime_error("no rows in result set");
    return ImageObjects{rows[0]["url"].as<std::string>(),
                        rows[0]["thumbnail_url"].as<std::string>()};
  });
}

std::string InsertImage(db::ConnectionPool& pool, const context::Context& ctx,
                        const std::string& url, const std::string& thumbnailUrl,
                        const std::optional<std::vector<std::string>>& tagNames) {
  std::optional<std::string> tagArray;
  if (tagNames) tagArray = db::TextArrayLiteral(*tagNames);
  return http::OrFail(500, "Failed to save image record", "Failed to insert image record", [&] {
    return pool.Query(ctx, kInsertImage, url, thumbnailUrl, tagArray)[0]["id"].as<std::string>();
  });
}

void DeleteImageRow(db::ConnectionPool& pool, const context::Context& ctx, const std::string& id) {
  http::OrFail(500, "Failed to delete image", "Failed to delete image",
               [&] { pool.Query(ctx, kDeleteImage, id); });
}

}  // namespace portfolio::store
