#include <chrono>

#include "backend/handlers/portfolio/images.h"
#include "backend/handlers/portfolio/multipart_form.h"
#include "backend/handlers/portfolio/pictures.h"
#include "backend/handlers/portfolio/search_params.h"
#include "backend/handlers/portfolio/store/images.h"
#include "backend/handlers/portfolio/store/tags.h"

namespace portfolio {
namespace {

// From a thumbnail's few milliseconds to a large picture's seconds.
constexpr double kProcessingBounds[] = {0.005, 0.01, 0.025, 0.05, 0.1, 0.25,
                                        0.5,   1,    2.5,   5,    10,  30};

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

// The form, and why it couldn't be read when it couldn't: such a form is reported as the missing
// file it leads to, so its failure is kept rather than thrown. A body over the limit still
// throws (the server answers 413).
struct ReadForm {
  Form form;
  std::string error = "no such file in the form";
};

ReadForm readFormKeepingFailure(http::Request& r) {
  ReadForm read;
  try {  // the failure is kept for the reply about the missing file
    read.form = ReadMultipartForm(r.Body(), r.Header().Get("Content-Type"));
  } catch (const http::BodyTooLarge&) {
    throw;
  } catch (const std::exception& e) {
    read.error = e.what();
  }
  return read;
}

// Where the two pictures of an upload are stored: the upload's time in nanoseconds, with the
// file name's extension.
struct ObjectKeys {
  std::string image, thumbnail;
};

ObjectKeys newObjectKeys(const std::string& filename) {
  auto now = std::chrono::system_clock::now();
  std::string number = std::to_string(
      std::chrono::duration_cast<std::chrono::nanoseconds>(now.time_since_epoch()).count());
  std::string extension = extensionOf(filename);
  return {"portfolio/" + number + extension, "portfolio/" + number + "_thumb" + extension};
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

void UploadImage::operator()(http::ResponseWriter& w, http::Request& r) const {
  if (!Client) http::Fail(500, "Storage not configured", "S3 client not initialized");

  ReadForm read = readFormKeepingFailure(r);
  const FormFile* file = read.form.File("file");
  if (!file) http::Fail(400, "No file provided", "Failed to get file: " + read.error);
  const FormFile* thumbnail = read.form.File("thumbnail");
  if (!thumbnail)
    http::Fail(400, "No thumbnail provided", "Failed to get thumbnail: " + read.error);

  std::optional<std::vector<std::string>> tags = parseTags(read.form.Value("tags"));
  ObjectKeys keys = newObjectKeys(file->Filename());

  std::string image =
      ReencodePicture(ReadPicture(*file, Picture::Full), Picture::Full, *processing_, maxPixels_);
  std::string thumb = ReencodePicture(ReadPicture(*thumbnail, Picture::Thumbnail),
                                      Picture::Thumbnail, *processing_, maxPixels_);
  UploadPicture(*Client, r.Ctx(), keys.image, std::move(image), Picture::Full);
  UploadPicture(*Client, r.Ctx(), keys.thumbnail, std::move(thumb), Picture::Thumbnail);
  Image record;
  record.url = PictureURL(*Client, r.Ctx(), keys.image, Picture::Full);
  record.thumbnailUrl = PictureURL(*Client, r.Ctx(), keys.thumbnail, Picture::Thumbnail);

  // Not tied to the request from here on: once both objects are stored, the
  // row that points at them must follow even when the client leaves.
  const context::Context background;
  record.id = store::InsertImage(*DB, background, record.url, record.thumbnailUrl, tags);
  store::InsertTagsLoggingFailures(*DB, background, tags.value_or(std::vector<std::string>{}));

  record.tagNames = std::move(tags);
  record.createdAt = timeutil::InLocalZone(
      std::chrono::time_point_cast<std::chrono::nanoseconds>(std::chrono::system_clock::now()));
  http::WriteJSONValue(w, record);
}

}  // namespace portfolio
