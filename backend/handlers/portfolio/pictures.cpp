#include "backend/handlers/portfolio/pictures.h"

#include <sstream>

#include "backend/handlers/portfolio/image_processing.h"
#include "backend/handlers/portfolio/images.h"
#include "backend/http/status_error.h"
#include "backend/logger/logger.h"

namespace portfolio {
namespace {

constexpr int kImageQuality = 85;
constexpr int kThumbnailQuality = 75;

// A failed step's reply text and the start of its log line.
struct StepFailure {
  const char* message;
  const char* failure;
};

// Each step's failures, for the full picture and for the thumbnail.
struct PictureFailures {
  StepFailure full, thumbnail;
};

constexpr PictureFailures kReadFailed = {{"Failed to read file", "Failed to read file"},
                                         {"Failed to read thumbnail", "Failed to read thumbnail"}};
constexpr PictureFailures kProcessFailed = {
    {"Failed to process image", "Failed to process image"},
    {"Failed to process thumbnail", "Failed to process thumbnail"}};
constexpr PictureFailures kUploadFailed = {
    {"Failed to upload image", "Failed to upload image to S3"},
    {"Failed to upload thumbnail", "Failed to upload thumbnail to S3"}};
constexpr PictureFailures kURLFailed = {
    {"Failed to get URL", "Failed to get image URL"},
    {"Failed to get thumbnail URL", "Failed to get thumbnail URL"}};

// Ends the request with the step's 500 reply and the log line "<failure>: <cause>".
[[noreturn]] void failStep(const PictureFailures& step, Picture picture,
                           const std::exception& cause) {
  const StepFailure& failed = picture == Picture::Full ? step.full : step.thumbnail;
  http::Fail(500, failed.message, std::string(failed.failure) + ": " + cause.what());
}

// Every gallery object lives under "portfolio/", named by the last segment of
// its URL (percent-encoded there); the public base before it may change.
// "" when the URL ends with "/".
std::string extractKey(const std::string& url) {
  std::string name = url.substr(url.rfind('/') + 1);
  if (name.empty()) return "";
  return "portfolio/" + http::PercentDecode(name, false).value_or(name);
}

}  // namespace

std::string ReadPicture(const FormFile& file, Picture picture) {
  try {  // the read's failure is the upload's reply
    return file.ReadAll();
  } catch (const std::exception& e) {
    failStep(kReadFailed, picture, e);
  }
}

std::string ReencodePicture(const std::string& bytes, Picture picture,
                            metrics::Histogram& processing, int64_t maxPixels) {
  try {  // a picture that can't be re-encoded is the upload's reply
    metrics::Timer timer(processing);
    return processImage(bytes, picture == Picture::Full ? kImageQuality : kThumbnailQuality,
                        maxPixels);
  } catch (const std::exception& e) {
    failStep(kProcessFailed, picture, e);
  }
}

void UploadPicture(s3::Uploader& storage, const s3::Context& ctx, const std::string& key,
                   std::string bytes, Picture picture) {
  try {  // the object store's failure is the upload's reply
    std::istringstream body(std::move(bytes));
    storage.UploadObject(ctx, kBucket, key, body);
  } catch (const std::exception& e) {
    failStep(kUploadFailed, picture, e);
  }
}

std::string PictureURL(s3::Uploader& storage, const s3::Context& ctx, const std::string& key,
                       Picture picture) {
  try {  // the object store's failure is the upload's reply
    return storage.GetObjectURL(ctx, kBucket, key);
  } catch (const std::exception& e) {
    failStep(kURLFailed, picture, e);
  }
}

void DeleteObjectLoggingFailure(s3::Uploader& storage, const s3::Context& ctx,
                                const std::string& url) {
  std::string key = extractKey(url);
  if (key.empty()) return;
  try {  // the row goes all the same; the object is left without one
    storage.DeleteObject(ctx, kBucket, key);
  } catch (const std::exception& e) {
    logger::Printf("Failed to delete object %s: %s", key.c_str(), e.what());
  }
}

}  // namespace portfolio
