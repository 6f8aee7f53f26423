#include "backend/handlers/portfolio/image_processing.h"

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>
#include <vips/vips8>

namespace portfolio {
namespace {

using vips::VImage;

// The decoders that may run on uploaded bytes; every other libvips loader (PDF,
// SVG, HEIF, JPEG 2000, OpenEXR, FITS, raw, CSV, ...) is blocked. The block alone
// is not enough (libvips 8.14's PDF loader reads its input before it looks at the
// block), so the format is also decided here from the bytes and its decoder
// called by name. ImageMagick is needed for BMP and PAM and is handed nothing else.
constexpr const char* kAllowedLoaders[] = {
    "VipsForeignLoadJpeg", "VipsForeignLoadPng", "VipsForeignLoadNsgif",  "VipsForeignLoadWebp",
    "VipsForeignLoadTiff", "VipsForeignLoadPpm", "VipsForeignLoadMagick",
};

enum class Format { Jpeg, Png, Gif, Webp, Tiff, Bmp, Netpbm, Pam };

bool startsWith(std::string_view bytes, std::string_view magic, size_t at = 0) {
  return bytes.size() >= at + magic.size() && bytes.substr(at, magic.size()) == magic;
}

std::optional<Format> sniff(std::string_view b) {
  using namespace std::string_view_literals;
  if (startsWith(b, "\xFF\xD8\xFF"sv)) return Format::Jpeg;
  if (startsWith(b, "\x89PNG\r\n\x1A\n"sv)) return Format::Png;
  if (startsWith(b, "GIF87a"sv) || startsWith(b, "GIF89a"sv)) return Format::Gif;
  if (startsWith(b, "RIFF"sv) && startsWith(b, "WEBP"sv, 8)) return Format::Webp;
  if (startsWith(b, "II*\0"sv) || startsWith(b, "MM\0*"sv) || startsWith(b, "II+\0"sv) ||
      startsWith(b, "MM\0+"sv)) {
    return Format::Tiff;
  }
  if (startsWith(b, "BM"sv)) return Format::Bmp;
  if (b.size() >= 3 && b[0] == 'P' && std::isspace(static_cast<unsigned char>(b[2]))) {
    if (b[1] >= '1' && b[1] <= '6') return Format::Netpbm;
    if (b[1] == '7') return Format::Pam;
  }
  return std::nullopt;
}

uint32_t littleEndian(std::string_view b, size_t at, size_t size) {
  uint32_t value = 0;
  for (size_t i = 0; i < size; ++i)
    value |= uint32_t(static_cast<unsigned char>(b[at + i])) << (8 * i);
  return value;
}

struct Size {
  int64_t width = 0, height = 0;
};

// ImageMagick decodes the whole picture before libvips sees its size, so the
// size of a BMP or PAM is read here, from its header, before it is handed over.
std::optional<Size> bmpSize(std::string_view b) {
  if (b.size() < 26) return std::nullopt;
  uint32_t headerSize = littleEndian(b, 14, 4);
  if (headerSize == 12) return Size{littleEndian(b, 18, 2), littleEndian(b, 20, 2)};
  int32_t width = static_cast<int32_t>(littleEndian(b, 18, 4));
  int32_t height = static_cast<int32_t>(littleEndian(b, 22, 4));
  if (headerSize < 16 || width <= 0 || height == 0 || height == INT32_MIN) return std::nullopt;
  return Size{width, height < 0 ? -int64_t(height) : height};
}

std::optional<Size> pamSize(std::string_view b) {
  constexpr size_t kHeaderLimit = 4096;
  std::string_view header = b.substr(0, std::min(b.size(), kHeaderLimit));
  size_t end = header.find("ENDHDR");
  if (end == std::string_view::npos) return std::nullopt;
  header = header.substr(0, end);
  auto field = [&](std::string_view name) -> int64_t {
    for (size_t at = header.find(name); at != std::string_view::npos;
         at = header.find(name, at + 1)) {
      if (at == 0 || header[at - 1] != '\n') continue;
      int64_t value = 0;
      size_t i = at + name.size();
      if (i >= header.size() || (header[i] != ' ' && header[i] != '\t')) continue;
      while (i < header.size() && (header[i] == ' ' || header[i] == '\t')) ++i;
      size_t digits = 0;
      for (; i < header.size() && std::isdigit(static_cast<unsigned char>(header[i]));
           ++i, ++digits) {
        if (value > INT32_MAX) return -1;
        value = value * 10 + (header[i] - '0');
      }
      return digits > 0 ? value : -1;
    }
    return -1;
  };
  int64_t width = field("WIDTH"), height = field("HEIGHT");
  if (width <= 0 || height <= 0) return std::nullopt;
  return Size{width, height};
}

[[noreturn]] void refuseDecode(const std::string& reason) {
  throw ImageError(ImageError::Stage::Decode, reason);
}

void checkSize(Size size, int64_t maxPixels) {
  if (size.width * size.height > maxPixels) {
    refuseDecode("the picture is " + std::to_string(size.width) + "x" +
                 std::to_string(size.height) + " pixels, more than the limit of " +
                 std::to_string(maxPixels));
  }
}

// libvips's error buffer is shared; take our text and leave it empty.
std::string vipsReason(const vips::VError& e) {
  std::string text = e.what();
  vips_error_clear();
  while (!text.empty() && (text.back() == '\n' || text.back() == ' ')) text.pop_back();
  for (char& c : text) {
    if (c == '\n') c = ' ';
  }
  return text.empty() ? "unknown libvips error" : text;
}

// Reads the header only; pixels are decoded when they are first asked for, top to
// bottom (sequential access: the decoder's rows go straight to whoever reads them,
// not into a buffer of libvips's own first).
VImage open(Format format, std::string_view bytes) {
  auto options = [] {
    return VImage::option()
        ->set("fail_on", VIPS_FAIL_ON_TRUNCATED)
        ->set("access", VIPS_ACCESS_SEQUENTIAL);
  };
  if (format == Format::Bmp || format == Format::Pam) {
    VipsBlob* blob = vips_blob_new(nullptr, bytes.data(), bytes.size());
    try {  // the blob is released whether the loader takes the picture or not
      VImage image = VImage::magickload_buffer(blob, options());
      vips_area_unref(VIPS_AREA(blob));
      return image;
    } catch (...) {
      vips_area_unref(VIPS_AREA(blob));
      throw;
    }
  }
  vips::VSource source = vips::VSource::new_from_memory(bytes.data(), bytes.size());
  switch (format) {
    case Format::Jpeg:
      return VImage::jpegload_source(source, options());
    case Format::Png:
      return VImage::pngload_source(source, options());
    case Format::Gif:
      return VImage::gifload_source(source, options());
    case Format::Webp:
      return VImage::webpload_source(source, options());
    case Format::Tiff:
      return VImage::tiffload_source(source, options());
    default:
      return VImage::ppmload_source(source, options());
  }
}

// Rows asked of the decoder at a time while a picture is read into memory.
constexpr int kStripHeight = 16;

// The picture's pixels, decoded top to bottom a strip at a time by the calling thread
// into one buffer of their size, with the metadata that the rest of the work needs.
// libvips's own copy into memory (copy_memory) decodes on its worker threads; for a
// 12-megapixel photograph the process then peaked about 5 MB higher, memory that the
// allocator kept after those threads freed the decoder's cache of rows. The decoder
// works through the rows in order either way; what runs on one thread here is the
// copy, and the conversion to sRGB of a picture that needs one.
VImage readIntoMemory(const VImage& image) {
  size_t rowBytes = VIPS_IMAGE_SIZEOF_LINE(image.get_image());
  size_t size = rowBytes * size_t(image.height());
  auto* pixels = static_cast<VipsPel*>(std::malloc(size));
  if (pixels == nullptr) throw vips::VError("not enough memory for the decoded picture");
  VImage memory = VImage::new_from_memory_steal(pixels, size, image.width(), image.height(),
                                                image.bands(), image.format());
  vips::VRegion strip = vips::VRegion::new_from_image(image);
  for (int top = 0; top < image.height(); top += kStripHeight) {
    int height = std::min(kStripHeight, image.height() - top);
    strip.prepare(0, top, image.width(), height);
    for (int y = top; y < top + height; ++y) {
      std::memcpy(pixels + size_t(y) * rowBytes, strip.addr(0, y), rowBytes);
    }
  }
  // What the later steps read: how to take the bands (whether one is an alpha, and
  // its range) and the orientation.
  memory = memory.copy(VImage::option()->set("interpretation", image.interpretation()));
  if (image.get_typeof(VIPS_META_ORIENTATION) != 0) {
    memory.set(VIPS_META_ORIENTATION, image.get_int(VIPS_META_ORIENTATION));
  }
  return memory;
}

// The upright sRGB picture. Its pixels are decoded into memory as stored, in the one
// buffer that the picture ever takes: turning it upright reads that buffer in the
// order the turn needs while the encoder consumes the result.
VImage decode(std::string_view bytes, int64_t maxPixels) {
  std::optional<Format> format = sniff(bytes);
  if (!format) refuseDecode("not a picture in a supported format");
  if (format == Format::Bmp || format == Format::Pam) {
    std::optional<Size> size = format == Format::Bmp ? bmpSize(bytes) : pamSize(bytes);
    if (!size)
      refuseDecode(format == Format::Bmp ? "malformed BMP header" : "malformed PAM header");
    checkSize(*size, maxPixels);
  }
  try {  // libvips's refusals become the ImageError of a picture that can't be decoded
    VImage image = open(*format, bytes);
    checkSize({image.width(), image.height()}, maxPixels);
    if (image.get_typeof(VIPS_META_ICC_NAME) != 0) {
      image = image.icc_transform("srgb", VImage::option()->set("embedded", true));
    }
    if (image.interpretation() != VIPS_INTERPRETATION_sRGB) {
      image = image.colourspace(VIPS_INTERPRETATION_sRGB);
    }
    // A quarter turn reads the stored picture column by column, which a decoder that
    // writes rows top to bottom can't serve: the pixels are decoded here, so that a
    // picture that breaks off is refused as undecodable.
    return readIntoMemory(image).autorot();
  } catch (const vips::VError& e) {
    refuseDecode(vipsReason(e));
  }
}

// Releases a buffer that libvips made.
struct BlobRelease {
  void operator()(VipsBlob* blob) const { vips_area_unref(VIPS_AREA(blob)); }
};
using Blob = std::unique_ptr<VipsBlob, BlobRelease>;

Blob encode(VImage image, int quality) {
  try {  // libvips's refusals become the ImageError of a picture that can't be encoded
    if (image.has_alpha()) {
      // Over black: each colour times its opacity.
      image = image.flatten(VImage::option()->set("background", std::vector<double>{0.0}));
    }
    if (image.format() != VIPS_FORMAT_UCHAR) image = image.cast(VIPS_FORMAT_UCHAR);
    return Blob(image.jpegsave_buffer(VImage::option()
                                          ->set("Q", quality)
                                          ->set("strip", true)
                                          ->set("interlace", false)
                                          ->set("optimize_coding", false)));
  } catch (const vips::VError& e) {
    throw ImageError(ImageError::Stage::Encode, vipsReason(e));
  }
}

}  // namespace

void StartImageCodec() {
  static std::once_flag started;
  std::call_once(started, [] {
    if (VIPS_INIT("portfolio") != 0) throw std::runtime_error("libvips failed to start");
    // A refused picture's reason travels in its ImageError; libvips's own warnings
    // about it would only be unprefixed lines on standard error.
    g_log_set_handler(
        "VIPS", G_LOG_LEVEL_WARNING, [](const char*, GLogLevelFlags, const char*, void*) {},
        nullptr);
    // Each call works on its own buffer; cached operations would only hold memory.
    vips_cache_set_max(0);
    vips_operation_block_set("VipsForeignLoad", TRUE);
    for (const char* loader : kAllowedLoaders) vips_operation_block_set(loader, FALSE);
  });
}

ImageError::ImageError(Stage stage, std::string reason)
    : std::runtime_error(std::string(stage == Stage::Decode ? "failed to decode image: "
                                                            : "failed to encode image: ") +
                         reason),
      stage(stage),
      reason(std::move(reason)) {}

std::string processImage(std::string_view bytes, int quality, int64_t maxPixels) {
  StartImageCodec();
  // The decoded picture ends with this statement, before the JPEG is copied out.
  Blob jpeg = encode(decode(bytes, maxPixels), quality);
  size_t size = 0;
  const void* data = vips_blob_get(jpeg.get(), &size);
  return std::string(static_cast<const char*>(data), size);
}

}  // namespace portfolio
