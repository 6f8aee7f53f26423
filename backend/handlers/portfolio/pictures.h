#pragma once
// An uploaded picture's way from the form into the object store, and its objects' removal.
// Each step that fails ends the request with its own 500 reply, which names the step and the
// picture, and the log line "<failure>: <cause>".
#include <string>

#include "backend/handlers/portfolio/multipart_form.h"
#include "backend/internal/s3/uploader.h"
#include "backend/metrics/instruments.h"

namespace portfolio {

// Which of an upload's two pictures a step works on: its failures name it, and the thumbnail is
// encoded at a lower quality.
enum class Picture { Full, Thumbnail };

// The uploaded file's bytes.
std::string ReadPicture(const FormFile& file, Picture picture);

// The bytes re-encoded as JPEG (processImage) at the picture's quality, refused beyond
// maxPixels; processing times it.
std::string ReencodePicture(const std::string& bytes, Picture picture,
                            metrics::Histogram& processing, int64_t maxPixels);

// Stores the bytes under key in kBucket.
void UploadPicture(s3::Uploader& storage, const s3::Context& ctx, const std::string& key,
                   std::string bytes, Picture picture);

// The URL of the object under key in kBucket.
std::string PictureURL(s3::Uploader& storage, const s3::Context& ctx, const std::string& key,
                       Picture picture);

// Removes the object that a stored picture's URL names, when it names one. A failure is logged
// and leaves the object where it is: its row goes all the same.
void DeleteObjectLoggingFailure(s3::Uploader& storage, const s3::Context& ctx,
                                const std::string& url);

}  // namespace portfolio
