#pragma once
// The gallery's handlers.
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "backend/auth/hs256.h"
#include "backend/db/pool.h"
#include "backend/db/share.h"
#include "backend/handlers/portfolio/image_processing.h"
#include "backend/handlers/portfolio/store/public_reads.h"
#include "backend/http/json.h"
#include "backend/http/request.h"
#include "backend/http/response.h"
#include "backend/http/router.h"
#include "backend/internal/s3/uploader.h"
#include "backend/metrics/registry.h"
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

// How long re-encoding one uploaded picture takes: registered as
// image_processing_duration_seconds, or without a registry read by nobody.
std::shared_ptr<metrics::Histogram> NewImageProcessingHistogram();
std::shared_ptr<metrics::Histogram> NewImageProcessingHistogram(metrics::Registry& registry);

// The largest upload request body unless told otherwise (UPLOAD_MAX_BYTES).
inline constexpr size_t kDefaultUploadMaxBytes = size_t{64} << 20;

// What the gallery's handlers use; made once at start-up.
struct Deps {
  std::shared_ptr<db::ConnectionPool> DB;
  std::shared_ptr<s3::Uploader> Client;  // empty when storage is not configured
  std::shared_ptr<const auth::HS256> TokenAuth;
  std::shared_ptr<metrics::Histogram> ImageProcessing = NewImageProcessingHistogram();
  // A pool on a standby for the public reads (listing, facets, lookup, tag
  // suggestions); empty: they use DB.
  std::shared_ptr<db::ConnectionPool> ReadDB = nullptr;
  // The share of the public reads' pool that the listing, the facets and the tag suggestions
  // may hold (PublicReads).
  db::ShareOptions PublicReadShare = {};
  // The largest upload request body (UPLOAD_MAX_BYTES) and the largest picture an upload may
  // claim before it is decoded (IMAGE_MAX_PIXELS).
  size_t UploadMaxBytes = kDefaultUploadMaxBytes;
  int64_t MaxImagePixels = kDefaultMaxPixels;

  // The pool of the public reads.
  std::shared_ptr<db::ConnectionPool> Reads() const { return ReadDB ? ReadDB : DB; }
};

// A handler that reads the gallery's tables.
class GalleryReader {
 public:
  explicit GalleryReader(std::shared_ptr<db::ConnectionPool> DB) : DB(std::move(DB)) {}

 protected:
  std::shared_ptr<db::ConnectionPool> DB;
};

// A handler that searches the gallery's tables for anyone, within the public reads' share.
class GallerySearch {
 public:
  explicit GallerySearch(std::shared_ptr<store::PublicReads> DB) : DB(std::move(DB)) {}

 protected:
  std::shared_ptr<store::PublicReads> DB;
};

// GET /api/portfolio/tags: up to 20 tag names starting with "q".
class ListTags final : GallerySearch {
 public:
  using GallerySearch::GallerySearch;
  void operator()(http::ResponseWriter& w, http::Request& r) const;
};

// GET /api/portfolio/images: the listing and the searches.
class ListImages final : GallerySearch {
 public:
  using GallerySearch::GallerySearch;
  void operator()(http::ResponseWriter& w, http::Request& r) const;
};

// GET /api/portfolio/filters: the counted filter facets.
class ListFilters final : GallerySearch {
 public:
  using GallerySearch::GallerySearch;
  void operator()(http::ResponseWriter& w, http::Request& r) const;
};

// GET /api/portfolio/images/{id}: one image by its image key.
class GetImage final : GalleryReader {
 public:
  using GalleryReader::GalleryReader;
  void operator()(http::ResponseWriter& w, http::Request& r) const;
};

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

// A handler that changes the gallery: its tables and its stored objects.
class GalleryWriter {
 public:
  GalleryWriter(std::shared_ptr<db::ConnectionPool> DB, std::shared_ptr<s3::Uploader> Client)
      : DB(std::move(DB)), Client(std::move(Client)) {}

 protected:
  std::shared_ptr<db::ConnectionPool> DB;
  std::shared_ptr<s3::Uploader> Client;
};

// POST /api/portfolio/images (administrators): a multipart form with the picture
// ("file"), its thumbnail ("thumbnail") and comma-separated "tags"; both pictures
// are re-encoded as JPEG and stored, and the new Image is the reply.
class UploadImage final : GalleryWriter {
 public:
  UploadImage(std::shared_ptr<db::ConnectionPool> DB, std::shared_ptr<s3::Uploader> Client,
              std::shared_ptr<metrics::Histogram> processing, int64_t maxPixels)
      : GalleryWriter(std::move(DB), std::move(Client)),
        processing_(std::move(processing)),
        maxPixels_(maxPixels) {}
  void operator()(http::ResponseWriter& w, http::Request& r) const;

 private:
  std::shared_ptr<metrics::Histogram> processing_;
  int64_t maxPixels_;
};

// DELETE /api/portfolio/images/{id} (administrators): removes the image row and its stored objects.
class DeleteImage final : GalleryWriter {
 public:
  using GalleryWriter::GalleryWriter;
  void operator()(http::ResponseWriter& w, http::Request& r) const;
};

// The bucket that holds every stored picture.
inline constexpr const char* kBucket = "velmoria";

// Mounts every route of the portfolio program.
void RegisterRoutes(http::Router& router, const Deps& deps);

}  // namespace portfolio
