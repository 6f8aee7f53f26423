/*
 * Writes an Image as one JSON object, its keys spelled like the columns that ImageFromRow reads.
 */
#include "backend/handlers/portfolio/images.h"

namespace portfolio {

void Image::WriteJson(http::JsonWriter& json) const {
  json.BeginObject()
      .Member("id", id)
      .Member("url", url)
      .Member("thumbnail_url", thumbnailUrl)
      .Member("tag_names", tagNames)
      .Member("created_at", createdAt)
      .EndObject();
}

}  // namespace portfolio
