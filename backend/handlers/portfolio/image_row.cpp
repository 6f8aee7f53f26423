/*
 * Fills an Image by column name, so a query must select all five columns, in whatever order; extra
 * ones are ignored.
 */
#include "backend/db/read.h"
#include "backend/handlers/portfolio/images.h"

namespace portfolio {

Image ImageFromRow(const pqxx::row& row) {
  Image image;
  image.id = row["id"].as<std::string>();
  image.url = row["url"].as<std::string>();
  image.thumbnailUrl = row["thumbnail_url"].as<std::string>();
  image.tagNames = db::ReadTextArray(row["tag_names"]);
  image.createdAt = db::ReadTime(row["created_at"]);
  return image;
}

}  // namespace portfolio
