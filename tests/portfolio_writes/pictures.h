#pragma once
// Pictures for the gallery's tests, made with libvips in the test itself.
#include <string>
#include <vector>
#include <vips/vips8>

#include "backend/handlers/portfolio/image_processing.h"

namespace testpictures {

using vips::VImage;

// A smooth colour picture: red grows to the right, green downwards, blue fixed.
inline VImage Gradient(int width, int height) {
  portfolio::StartImageCodec();
  VImage xy = VImage::xyz(width, height);
  VImage red = xy[0] * (255.0 / width), green = xy[1] * (255.0 / height);
  return red.bandjoin(green)
      .bandjoin_const({128})
      .cast(VIPS_FORMAT_UCHAR)
      .copy(VImage::option()->set("interpretation", VIPS_INTERPRETATION_sRGB));
}

// A picture of noise over a gradient, which compresses like a photograph.
inline VImage Photo(int width, int height) {
  portfolio::StartImageCodec();
  VImage noise = VImage::gaussnoise(width, height, VImage::option()->set("sigma", 40.0));
  return (Gradient(width, height) * 0.5 + VImage::bandjoin({noise, noise, noise}) * 0.5)
      .cast(VIPS_FORMAT_UCHAR)
      .copy(VImage::option()->set("interpretation", VIPS_INTERPRETATION_sRGB));
}

// A flat colour; four values make an RGBA picture.
inline VImage Flat(int width, int height, std::vector<double> colour) {
  portfolio::StartImageCodec();
  return (VImage::black(width, height) + colour)
      .cast(VIPS_FORMAT_UCHAR)
      .copy(VImage::option()->set("interpretation", VIPS_INTERPRETATION_sRGB));
}

// The picture in the file format of a libvips suffix (".png", ".webp", ".tif",
// ".gif", ".ppm", ".pgm", ".pbm", ".jpg[Q=90]"), or ".bmp" or ".pam" (written by ImageMagick).
inline std::string Encode(const VImage& picture, const std::string& suffix) {
  if (suffix == ".bmp" || suffix == ".pam") {
    VipsBlob* blob = picture.magicksave_buffer(VImage::option()->set("format", suffix.c_str() + 1));
    size_t size = 0;
    const void* data = vips_blob_get(blob, &size);
    std::string out(static_cast<const char*>(data), size);
    vips_area_unref(VIPS_AREA(blob));
    return out;
  }
  vips::VTarget target = vips::VTarget::new_to_memory();
  picture.write_to_target(suffix.c_str(), target);
  VipsBlob* blob = nullptr;
  g_object_get(target.get_target(), "blob", &blob, nullptr);
  size_t size = 0;
  const void* data = vips_blob_get(blob, &size);
  std::string out(static_cast<const char*>(data), size);
  vips_area_unref(VIPS_AREA(blob));
  return out;
}

// Decodes what processImage produced.
inline VImage DecodeJpeg(const std::string& jpeg) {
  VipsBlob* blob = vips_blob_copy(jpeg.data(), jpeg.size());
  VImage out = VImage::jpegload_buffer(blob).copy_memory();
  vips_area_unref(VIPS_AREA(blob));
  return out;
}

// The colour at (x, y), band by band.
inline std::vector<double> At(const VImage& picture, int x, int y) {
  return picture.getpoint(x, y);
}

// The mean absolute difference of two pictures of the same size, per band value.
inline double Difference(const VImage& a, const VImage& b) {
  return (a.cast(VIPS_FORMAT_FLOAT) - b.cast(VIPS_FORMAT_FLOAT)).abs().avg();
}

}  // namespace testpictures
