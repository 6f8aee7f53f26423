#pragma once
// Every picture that enters the gallery is normalised: decoded whatever raster
// format it came in, turned upright, brought to sRGB and written again as a
// baseline JPEG without metadata.
#include <cstdint>
#include <stdexcept>
#include <string>
#include <string_view>

namespace portfolio {

// Why processImage refused. what() is "failed to decode image: <reason>" or
// "failed to encode image: <reason>"; reason is the codec's own text.
class ImageError : public std::runtime_error {
 public:
  enum class Stage { Decode, Encode };
  ImageError(Stage stage, std::string reason);
  Stage stage;
  std::string reason;
};

// Starts libvips with every decoder but the allowed ones blocked, once per
// process; processImage calls it first.
void StartImageCodec();

// The largest picture, in pixels (width times height), that processImage decodes
// unless told otherwise (IMAGE_MAX_PIXELS).
inline constexpr int64_t kDefaultMaxPixels = 100'000'000;

// The bytes of one uploaded file re-encoded as JPEG at quality (1 to 100). The
// format is recognised from the bytes: JPEG, PNG, GIF, WebP, TIFF, BMP, PBM, PGM,
// PPM and PAM; no other decoder ever sees them. An animated picture gives its
// first frame. Embedded colour profiles and other colour spaces are converted to
// sRGB, the EXIF orientation is applied, and transparent areas come out black
// (colours premultiplied by their opacity). Throws ImageError.
std::string processImage(std::string_view bytes, int quality,
                         int64_t maxPixels = kDefaultMaxPixels);

}  // namespace portfolio
