#include <chrono>
#include <sstream>

#include "backend/config/env.h"
#include "backend/db/pool.h"
#include "backend/db/read.h"
#include "backend/handlers/portfolio/image_processing.h"
#include "backend/handlers/portfolio/images.h"
#include "backend/handlers/portfolio/multipart_form.h"
#include "backend/handlers/portfolio/search_params.h"
#include "backend/internal/s3/uploader.h"
#include "backend/logger/logger.h"
#include "backend/mw/auth.h"

namespace portfolio {
namespace {

constexpr int kImageQuality = 85;
constexpr int kThumbnailQuality = 75;
constexpr long kDefaultUploadBodyLimit = 64L << 20;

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

size_t UploadBodyLimit() {
  return static_cast<size_t>(config::GetenvInt("UPLOAD_MAX_BYTES", kDefaultUploadBodyLimit));
}

void UploadImage(http::ResponseWriter& w, http::Request& r) {
  if (!mw::RequireUser(w, r)) return;
  if (!mw::RequireAdmin(w, r)) return;
  std::shared_ptr<s3::Uploader> storage = s3::Client;
  if (!storage) {
    logger::Printf("S3 client not initialized");
    return http::Error(w, 500, "Storage not configured");
  }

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
  if (!file) {
    logger::Printf("Failed to get file: %s", formError.c_str());
    return http::Error(w, 400, "No file provided");
  }
  const FormFile* thumbnail = form.File("thumbnail");
  if (!thumbnail) {
    logger::Printf("Failed to get thumbnail: %s", formError.c_str());
    return http::Error(w, 400, "No thumbnail provided");
  }

  std::optional<std::vector<std::string>> tags = parseTags(form.Value("tags"));

  auto now = std::chrono::system_clock::now();
  std::string number = std::to_string(
      std::chrono::duration_cast<std::chrono::nanoseconds>(now.time_since_epoch()).count());
  std::string extension = extensionOf(file->Filename());
  std::string imageKey = "portfolio/" + number + extension;
  std::string thumbnailKey = "portfolio/" + number + "_thumb" + extension;

  // Each step below that fails is logged as "<failure>: <cause>" and answered 500 <reply>.
  auto step = [&](const char* failure, std::string_view reply, auto&& work) {
    try {
      work();
      return true;
    } catch (const std::exception& e) {
      logger::Printf("%s: %s", failure, e.what());
      http::Error(w, 500, reply);
      return false;
    }
  };
  std::string image, thumb;
  if (!step("Failed to read file", "Failed to read file", [&] { image = file->ReadAll(); })) return;
  if (!step("Failed to process image", "Failed to process image",
            [&] { image = processImage(image, kImageQuality); })) {
    return;
  }
  if (!step("Failed to read thumbnail", "Failed to read thumbnail",
            [&] { thumb = thumbnail->ReadAll(); })) {
    return;
  }
  if (!step("Failed to process thumbnail", "Failed to process thumbnail",
            [&] { thumb = processImage(thumb, kThumbnailQuality); })) {
    return;
  }

  // The HTTP layer gives handlers no signal when a client leaves; the client's
  // own timeouts bound each storage call.
  const s3::Context ctx;
  auto upload = [&](const std::string& key, std::string& bytes) {
    std::istringstream body(std::move(bytes));
    storage->UploadObject(ctx, kBucket, key, body);
  };
  if (!step("Failed to upload image to S3", "Failed to upload image",
            [&] { upload(imageKey, image); })) {
    return;
  }
  if (!step("Failed to upload thumbnail to S3", "Failed to upload thumbnail",
            [&] { upload(thumbnailKey, thumb); })) {
    return;
  }
  Image record;
  if (!step("Failed to get image URL", "Failed to get URL",
            [&] { record.url = storage->GetObjectURL(ctx, kBucket, imageKey); })) {
    return;
  }
  if (!step("Failed to get thumbnail URL", "Failed to get thumbnail URL",
            [&] { record.thumbnailUrl = storage->GetObjectURL(ctx, kBucket, thumbnailKey); })) {
    return;
  }

  std::optional<std::string> tagArray;
  if (tags) tagArray = db::TextArrayLiteral(*tags);
  if (!step("Failed to insert image record", "Failed to save image record", [&] {
        record.id = db::DB->Query(kInsertImage, record.url, record.thumbnailUrl, tagArray)[0][0]
                        .as<std::string>();
      })) {
    return;
  }
  for (const std::string& tag : tags.value_or(std::vector<std::string>{})) {
    if (tag.empty()) continue;
    try {
      db::DB->Query(kInsertTag, tag);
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
