#include <chrono>
#include <sstream>

#include "backend/db/pool.h"
#include "backend/db/read.h"
#include "backend/handlers/portfolio/image_processing.h"
#include "backend/handlers/portfolio/images.h"
#include "backend/handlers/portfolio/multipart_form.h"
#include "backend/handlers/portfolio/search_params.h"
#include "backend/internal/s3/uploader.h"
#include "backend/logger/logger.h"

namespace portfolio {
namespace {

constexpr int kImageQuality = 85;
constexpr int kThumbnailQuality = 75;
// From a thumbnail's few milliseconds to a large picture's seconds.
constexpr double kProcessingBounds[] = {0.005, 0.01, 0.025, 0.05, 0.1, 0.25,
                                        0.5,   1,    2.5,   5,    10,  30};

constexpr const char* kInsertImage =
    "INSERT INTO images (url, thumbnail_url, tag_names) VALUES ($1, $2, $3) RETURNING id";
constexpr const char* kInsertTag =
    "INSERT INTO tags (name) VALUES ($1) ON CONFLICT (name) DO NOTHING";

// The "tags" value split at every comma and trimmed as searches are, so that a
// search finds the names as stored; empty names keep their places. No list at
// all (not an empty one) without a value.
std::optional<std::vector<std::string>> parseTags(const std::optional<std::string>& field) {
  if (!field || field->empty()) return std::nullopt;
  return SplitTerms(*field);
}

// The file name's extension from its last dot, lower-cased; ".jpg" when it has no dot.
std::string extensionOf(const std::string& filename) {
  size_t dot = filename.rfind('.');
  if (dot == std::string::npos) return ".jpg";
  std::string extension = filename.substr(dot);
  for (char& c : extension) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return extension;
}

}  // namespace

std::shared_ptr<metrics::Histogram> NewImageProcessingHistogram() {
  return std::make_shared<metrics::Histogram>(kProcessingBounds);
}

std::shared_ptr<metrics::Histogram> NewImageProcessingHistogram(metrics::Registry& registry) {
  auto histogram = NewImageProcessingHistogram();
  registry.Add("image_processing_duration_seconds",
               "Time to decode and re-encode one uploaded picture or thumbnail, failed ones "
               "included.",
               {}, *histogram, histogram);
  return histogram;
}

std::string UploadImage::reencode(const std::string& bytes, int quality) const {
  metrics::Timer timer(*processing_);
  return processImage(bytes, quality, maxPixels_);
}

void UploadImage::operator()(http::ResponseWriter& w, http::Request& r) const {
  if (!Client) http::Fail(500, "Storage not configured", "S3 client not initialized");

  // A form that can't be read is reported as the missing file it leads to.
  Form form;
  std::string formError = "no such file in the form";
  try {
    form = ReadMultipartForm(r.Body(), r.Header().Get("Content-Type"));
  } catch (const http::BodyTooLarge&) {
    throw;  // the server answers 413
  } catch (const std::exception& e) {
    formError = e.what();
  }
  const FormFile* file = form.File("file");
  if (!file) http::Fail(400, "No file provided", "Failed to get file: " + formError);
  const FormFile* thumbnail = form.File("thumbnail");
  if (!thumbnail) http::Fail(400, "No thumbnail provided", "Failed to get thumbnail: " + formError);

  std::optional<std::vector<std::string>> tags = parseTags(form.Value("tags"));

  auto now = std::chrono::system_clock::now();
  std::string number = std::to_string(
      std::chrono::duration_cast<std::chrono::nanoseconds>(now.time_since_epoch()).count());
  std::string extension = extensionOf(file->Filename());
  std::string imageKey = "portfolio/" + number + extension;
  std::string thumbnailKey = "portfolio/" + number + "_thumb" + extension;

  // Each step that fails is logged as "<failure>: <cause>" and answered 500 with its own text.
  std::string image = http::OrFail(500, "Failed to read file", "Failed to read file",
                                   [&] { return file->ReadAll(); });
  image = http::OrFail(500, "Failed to process image", "Failed to process image",
                       [&] { return reencode(image, kImageQuality); });
  std::string thumb = http::OrFail(500, "Failed to read thumbnail", "Failed to read thumbnail",
                                   [&] { return thumbnail->ReadAll(); });
  thumb = http::OrFail(500, "Failed to process thumbnail", "Failed to process thumbnail",
                       [&] { return reencode(thumb, kThumbnailQuality); });

  auto upload = [&](const std::string& key, std::string& bytes) {
    std::istringstream body(std::move(bytes));
    Client->UploadObject(r.Ctx(), kBucket, key, body);
  };
  http::OrFail(500, "Failed to upload image", "Failed to upload image to S3",
               [&] { upload(imageKey, image); });
  http::OrFail(500, "Failed to upload thumbnail", "Failed to upload thumbnail to S3",
               [&] { upload(thumbnailKey, thumb); });
  Image record;
  record.url = http::OrFail(500, "Failed to get URL", "Failed to get image URL",
                            [&] { return Client->GetObjectURL(r.Ctx(), kBucket, imageKey); });
  record.thumbnailUrl =
      http::OrFail(500, "Failed to get thumbnail URL", "Failed to get thumbnail URL",
                   [&] { return Client->GetObjectURL(r.Ctx(), kBucket, thumbnailKey); });

  // Not tied to the request from here on: once both objects are stored, the
  // row that points at them must follow even when the client leaves.
  const context::Context background;
  std::optional<std::string> tagArray;
  if (tags) tagArray = db::TextArrayLiteral(*tags);
  record.id =
      http::OrFail(500, "Failed to save image record", "Failed to insert image record", [&] {
        return DB->Query(background, kInsertImage, record.url, record.thumbnailUrl, tagArray)[0][0]
            .as<std::string>();
      });
  for (const std::string& tag : tags.value_or(std::vector<std::string>{})) {
    if (tag.empty()) continue;
    try {
      DB->Query(background, kInsertTag, tag);
    } catch (const std::exception& e) {
      logger::Printf("Failed to insert tag %s: %s", tag.c_str(), e.what());
    }
  }

  record.tagNames = std::move(tags);
  record.createdAt = timeutil::InLocalZone(
      std::chrono::time_point_cast<std::chrono::nanoseconds>(std::chrono::system_clock::now()));
  http::WriteJSONValue(w, record);
}

}  // namespace portfolio
