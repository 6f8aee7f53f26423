#pragma once
// The gallery's handlers.
#include <cstdint>
#include <optional>
#include <pqxx/row>
#include <string>
#include <vector>

#include "backend/http/json.h"
#include "backend/http/request.h"
#include "backend/http/response.h"
#include "backend/http/router.h"
#include "backend/timeutil/time.h"

namespace portfolio {

// One picture of the gallery.
struct Image {
  std::string id;
  std::string url;
  std::string thumbnailUrl;
  std::optional<std::vector<std::string>> tagNames;  // null when the upload named none
  timeutil::Time createdAt;
  void WriteJson(http::JsonWriter& json) const;
};

struct Tag {
  int64_t id = 0;
  std::string name;
  void WriteJson(http::JsonWriter& json) const;
};

void ListTags(http::ResponseWriter& w, http::Request& r);

// Gallery reads: the listing and search, the filter facets, one image by its image key.
void ListImages(http::ResponseWriter& w, http::Request& r);
void ListFilters(http::ResponseWriter& w, http::Request& r);
void GetImage(http::ResponseWriter& w, http::Request& r);

// An Image from the columns id, url, thumbnail_url, tag_names and created_at; throws when one
// can't be read.
Image ImageFromRow(const pqxx::row& row);

// One value of a tag category and the number of images that carry it.
struct FilterValue {
  std::string value;
  int64_t count = 0;
  void WriteJson(http::JsonWriter& json) const;
};

// A tag category with its values; never without values.
struct FilterCategory {
  std::string category;
  std::vector<FilterValue> values;
  void WriteJson(http::JsonWriter& json) const;
};

// POST /api/portfolio/images (administrators): a multipart form with the picture
// ("file"), its thumbnail ("thumbnail") and comma-separated "tags"; both pictures
// are re-encoded as JPEG and stored, and the new Image is the reply.
void UploadImage(http::ResponseWriter& w, http::Request& r);
// DELETE /api/portfolio/images/{id} (administrators): removes the image row and its stored objects.
void DeleteImage(http::ResponseWriter& w, http::Request& r);

// The bucket that holds every stored picture.
inline constexpr const char* kBucket = "velmoria";

// The largest upload request body: UPLOAD_MAX_BYTES, 64 MiB when unset.
size_t UploadBodyLimit();

// Mounts every route of the portfolio program.
void RegisterRoutes(http::Router& router);

}  // namespace portfolio
