// processImage: every accepted format in, an upright sRGB baseline JPEG without
// metadata out; everything else refused with the decode error.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>

#include "backend/handlers/portfolio/image_processing.h"
#include "tests/portfolio_writes/pictures.h"

namespace {

using portfolio::ImageError;
using portfolio::processImage;
using testpictures::VImage;

// The tests expect what() to be exactly this text followed by the error's reason, so a change to
// the wording in processImage has to be made here too.
constexpr std::string_view kDecodePrefix = "failed to decode image: ";

// A JPEG starts with FF D8 FF. The frame header FF C0 marks baseline coding and FF C2 progressive.
// Inside coded picture data an FF byte is followed by a stuffed 00 or a restart marker, so neither
// search can match there.
bool isBaselineJpeg(const std::string& bytes) {
  return bytes.rfind("\xFF\xD8\xFF", 0) == 0 && bytes.find("\xFF\xC0") != std::string::npos &&
         bytes.find("\xFF\xC2") == std::string::npos;
}

// Runs processImage and expects the decode error.
std::string decodeFailure(std::string_view bytes,
                          int64_t maxPixels = portfolio::kDefaultMaxPixels) {
  try {
    // Only ImageError is caught. An exception of another type leaves the helper and fails the
    // calling test, so a refusal has to come in this one type.
    processImage(bytes, 85, maxPixels);
  } catch (const ImageError& e) {
    EXPECT_EQ(e.stage, ImageError::Stage::Decode);
    EXPECT_EQ(std::string(e.what()), std::string(kDecodePrefix) + e.reason);
    return e.reason;
  }
  // Reached only when processImage returned normally. ADD_FAILURE records the failure without
  // stopping the test, so the caller goes on with an empty reason.
  ADD_FAILURE() << "the bytes were accepted";
  return "";
}

TEST(ProcessImage, TurnsEveryAcceptedFormatIntoAJpegOfTheSamePicture) {
  VImage colour = testpictures::Gradient(64, 48);
  VImage grey = colour.colourspace(VIPS_INTERPRETATION_B_W);
  // A libvips comparison gives 0 or 255 per pixel, not 0 or 1, so the result is already a
  // full-range black and white picture: 128 becomes 0 and 129 becomes 255.
  VImage blackAndWhite =
      (grey[0] > 128).copy(VImage::option()->set("interpretation", VIPS_INTERPRETATION_B_W));
  // Multiplying by 257 spreads 8 bits over the whole 16-bit range: 255 becomes 65535 and 200
  // becomes 51400, whose high byte is 200 again. The arithmetic gives floating point, hence the
  // second cast back to 16 bits.
  VImage deep = (colour.cast(VIPS_FORMAT_USHORT) * 257)
                    .cast(VIPS_FORMAT_USHORT)
                    .copy(VImage::option()->set("interpretation", VIPS_INTERPRETATION_RGB16));
  struct Case {
    const char* format;
    std::string bytes;
    VImage looksLike;
    // GIF gets more room because its palette holds at most 256 colours, and the black and white
    // picture because JPEG blurs hard edges.
    double tolerance;  // mean difference per band value
  } cases[] = {
      {"JPEG", testpictures::Encode(colour, ".jpg[Q=95]"), colour, 3},
      {"PNG", testpictures::Encode(colour, ".png"), colour, 3},
      {"16-bit PNG", testpictures::Encode(deep, ".png"), colour, 3},
      {"GIF", testpictures::Encode(colour, ".gif"), colour, 8},
      {"WebP", testpictures::Encode(colour, ".webp[lossless]"), colour, 3},
      {"TIFF", testpictures::Encode(colour, ".tif"), colour, 3},
      {"BMP", testpictures::Encode(colour, ".bmp"), colour, 3},
      {"PBM", testpictures::Encode(blackAndWhite, ".pbm"), blackAndWhite, 8},
      {"PGM", testpictures::Encode(grey, ".pgm"), grey, 3},
      {"PPM", testpictures::Encode(colour, ".ppm"), colour, 3},
      {"PAM", testpictures::Encode(colour, ".pam"), colour, 3},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.format);
    // Only the bytes are passed, with no file name or type, so the format has to be recognised
    // from the content.
    std::string jpeg = processImage(c.bytes, 90);
    EXPECT_TRUE(isBaselineJpeg(jpeg));
    VImage out = testpictures::DecodeJpeg(jpeg);
    EXPECT_EQ(out.width(), 64);
    EXPECT_EQ(out.height(), 48);
    EXPECT_EQ(out.bands(), 3);
    EXPECT_EQ(out.get_typeof(VIPS_META_EXIF_NAME), 0u) << "no EXIF block";
    EXPECT_EQ(out.get_typeof(VIPS_META_ICC_NAME), 0u) << "no colour profile";
    EXPECT_EQ(out.get_typeof(VIPS_META_XMP_NAME), 0u) << "no XMP";
    // The output has three bands whatever went in. Converting the one-band grey and
    // black-and-white references to sRGB gives them three bands too, so that the subtraction
    // compares like with like.
    VImage expected = c.looksLike.colourspace(VIPS_INTERPRETATION_sRGB);
    EXPECT_LT(testpictures::Difference(out, expected), c.tolerance);
  }
}

TEST(ProcessImage, AppliesTheExifOrientationAndDropsTheTag) {
  // 40 x 20 stored pixels, blue with a red square in the stored top-left corner.
  VImage stored = testpictures::Flat(40, 20, {0, 0, 255}).copy_memory();
  // libvips draws in place, which is why the flat picture was first copied into memory of its own.
  stored.draw_rect({255, 0, 0}, 0, 0, 8, 8, VImage::option()->set("fill", true));
  enum Corner { TopLeft, TopRight, BottomRight, BottomLeft };
  // Orientations 5 to 8 swap the axes, so the 40 x 20 stored pixels must come out 20 x 40. With
  // the corner of the red square, this tells the eight orientations apart only in part: 1 and 5,
  // for instance, share the corner and differ in size.
  struct Case {
    int orientation;
    int width, height;
    Corner red;
  } cases[] = {
      {1, 40, 20, TopLeft},     {2, 40, 20, TopRight},
      {3, 40, 20, BottomRight}, {4, 40, 20, BottomLeft},
      {5, 20, 40, TopLeft},     {6, 20, 40, TopRight},
      {7, 20, 40, BottomRight}, {8, 20, 40, BottomLeft},
      {9, 40, 20, TopLeft},  // not an orientation: left as stored
  };
  for (const auto& c : cases) {
    SCOPED_TRACE("orientation " + std::to_string(c.orientation));
    // libvips writes only the values 1 to 8, so 9 is set in the EXIF bytes afterwards.
    VImage tagged = stored.copy();
    // For the case of 9 a valid 6 is written first, as a placeholder whose bytes can be found and
    // overwritten below.
    tagged.set("orientation", c.orientation == 9 ? 6 : c.orientation);
    std::string jpeg = testpictures::Encode(tagged, ".jpg[Q=95]");
    if (c.orientation == 9) {
      // The EXIF entry is tag 0x0112, type 3 (a 16-bit number), count 1 and value 6, low bytes
      // first. The length 10 must be given because the literal contains zero bytes. The value
      // starts at offset 8, which is the byte replaced next.
      size_t tag = jpeg.find(std::string("\x12\x01\x03\x00\x01\x00\x00\x00\x06\x00", 10));
      ASSERT_NE(tag, std::string::npos) << "the orientation entry of a little-endian EXIF block";
      jpeg[tag + 8] = 9;
    } else {
      // Without this check, a fixture that lost its tag would make the test blame processImage for
      // a picture that was never marked as turned.
      ASSERT_EQ(testpictures::DecodeJpeg(jpeg).get_int("orientation"), c.orientation)
          << "the fixture carries the tag";
    }

    VImage out = testpictures::DecodeJpeg(processImage(jpeg, 85));
    EXPECT_EQ(out.width(), c.width);
    EXPECT_EQ(out.height(), c.height);
    EXPECT_EQ(out.get_typeof(VIPS_META_EXIF_NAME), 0u);
    EXPECT_EQ(out.get_typeof(VIPS_META_ORIENTATION), 0u);
    // The sample lies two pixels in from the corner, well inside the 8-pixel square and away from
    // the edge that JPEG blurs. Orientation 6 gives x = 20 - 3 = 17 and y = 2.
    int x = (c.red == TopRight || c.red == BottomRight) ? c.width - 3 : 2;
    int y = (c.red == BottomLeft || c.red == BottomRight) ? c.height - 3 : 2;
    std::vector<double> pixel = testpictures::At(out, x, y);
    EXPECT_GT(pixel[0], 200) << "red at the expected corner";
    EXPECT_LT(pixel[2], 60);
  }
}

TEST(ProcessImage, PremultipliesOpacitySoTransparentAreasComeOutBlack) {
  // White, with opacity 0, 128 and 255 in three vertical stripes.
  VImage x = VImage::xyz(30, 10)[0];
  // Band 0 of xyz holds the column number, so columns 0 to 9 get opacity 0, columns 10 to 19 get
  // 128 and columns 20 to 29 get 255.
  VImage alpha = (x < 10).ifthenelse(0, (x < 20).ifthenelse(128, 255));
  VImage picture = testpictures::Flat(30, 10, {255, 255, 255})
                       .bandjoin(alpha.cast(VIPS_FORMAT_UCHAR))
                       .copy(VImage::option()->set("interpretation", VIPS_INTERPRETATION_sRGB));

  VImage out = testpictures::DecodeJpeg(processImage(testpictures::Encode(picture, ".png"), 95));
  ASSERT_EQ(out.bands(), 3);
  // The samples are taken mid-stripe, clear of the blurred borders. White times opacity gives 255
  // * 128 / 255 = 128 for the middle stripe.
  EXPECT_LT(testpictures::At(out, 4, 5)[0], 8) << "transparent: black";
  EXPECT_NEAR(testpictures::At(out, 15, 5)[0], 128, 8) << "half transparent: darkened";
  EXPECT_GT(testpictures::At(out, 25, 5)[0], 247) << "opaque: unchanged";
}

TEST(ProcessImage, GivesTheFirstFrameOfAnAnimation) {
  VImage frames = testpictures::Flat(16, 16, {255, 0, 0})
                      .join(testpictures::Flat(16, 16, {0, 255, 0}), VIPS_DIRECTION_VERTICAL)
                      .join(testpictures::Flat(16, 16, {0, 0, 255}), VIPS_DIRECTION_VERTICAL)
                      .copy();
  // The three frames are stacked into one 16 x 48 picture. The page height tells the GIF writer
  // where to cut it, and without it the file would hold a single tall frame.
  frames.set("page-height", 16);
  frames.set("delay", std::vector<int>{100, 100, 100});
  std::string gif = testpictures::Encode(frames, ".gif");
  VipsBlob* blob = vips_blob_copy(gif.data(), gif.size());
  // Loading with n = -1 reads all the frames. A fixture with one frame would let the test pass
  // without showing anything about animations.
  ASSERT_EQ(VImage::gifload_buffer(blob, VImage::option()->set("n", -1)).get_int("n-pages"), 3)
      << "the fixture is animated";
  vips_area_unref(VIPS_AREA(blob));

  VImage out = testpictures::DecodeJpeg(processImage(gif, 90));
  // A height of 48 would mean that all frames were decoded as one strip; red is the colour of the
  // first frame alone.
  EXPECT_EQ(out.width(), 16);
  EXPECT_EQ(out.height(), 16);
  std::vector<double> pixel = testpictures::At(out, 8, 8);
  EXPECT_GT(pixel[0], 230);
  EXPECT_LT(pixel[1], 30);
}

TEST(ProcessImage, BringsOtherColourSpacesToSrgb) {
  VImage colour = testpictures::Gradient(64, 48);
  VImage cmyk = colour.icc_transform("cmyk");
  ASSERT_NE(cmyk.get_typeof(VIPS_META_ICC_NAME), 0u) << "the fixture embeds its CMYK profile";
  // The copy has its own metadata, so removing the profile from it leaves cmyk intact for the two
  // cases that need the profile embedded.
  VImage cmykWithoutProfile = cmyk.copy();
  cmykWithoutProfile.remove(VIPS_META_ICC_NAME);
  struct Case {
    const char* what;
    std::string bytes;
  } cases[] = {
      {"CMYK JPEG with its profile", testpictures::Encode(cmyk, ".jpg[Q=95]")},
      {"CMYK JPEG without a profile", testpictures::Encode(cmykWithoutProfile, ".jpg[Q=95]")},
      {"CMYK TIFF with its profile", testpictures::Encode(cmyk, ".tif")},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    VImage out = testpictures::DecodeJpeg(processImage(c.bytes, 95));
    EXPECT_EQ(out.bands(), 3);
    EXPECT_EQ(out.get_typeof(VIPS_META_ICC_NAME), 0u);
    // Going to CMYK and back shifts some colours, so the tolerance is wider than for the formats
    // that store RGB or grey.
    EXPECT_LT(testpictures::Difference(out, colour), 12);
  }
}

TEST(ProcessImage, RefusesWhatIsNotAnAcceptedPictureWithTheDecodeError) {
  std::string jpeg = testpictures::Encode(testpictures::Photo(64, 64), ".jpg");
  std::string png = testpictures::Encode(testpictures::Photo(64, 64), ".png");
  // The truncated files keep valid headers and fail only in the picture data. The float map is
  // complete, since 4 x 4 values of 4 bytes are the 64 bytes given, so it is refused for its
  // format and not its length.
  struct Case {
    const char* what;
    std::string bytes;
  } cases[] = {
      {"text", "Dear studio, here is my picture.\n"},
      {"empty file", ""},
      {"PDF",
       "%PDF-1.4\n1 0 obj << /Type /Catalog /Pages 2 0 R >> endobj\n"
       "2 0 obj << /Type /Pages /Kids [3 0 R] /Count 1 >> endobj\n"
       "3 0 obj << /Type /Page /Parent 2 0 R /MediaBox [0 0 64 64] >> endobj\n"
       "trailer << /Root 1 0 R >>\n%%EOF\n"},
      {"SVG",
       "<?xml version=\"1.0\"?><svg xmlns=\"http://www.w3.org/2000/svg\" width=\"64\" "
       "height=\"64\"><rect width=\"64\" height=\"64\" fill=\"red\"/></svg>"},
      {"PostScript",
       "%!PS-Adobe-3.0\n%%BoundingBox: 0 0 64 64\nnewpath 0 0 moveto 64 64 lineto "
       "stroke\nshowpage\n"},
      {"truncated JPEG", jpeg.substr(0, jpeg.size() / 2)},
      {"truncated PNG", png.substr(0, png.size() / 2)},
      {"PNG signature alone", png.substr(0, 8)},
      {"BMP magic alone", "BM"},
      {"PAM without a header end", "P7\nWIDTH 4\nHEIGHT 4\n"},
      {"Netpbm float map", "Pf\n4 4\n-1.0\n" + std::string(64, '\0')},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    decodeFailure(c.bytes);
  }
}

// Every libvips loader but those of the accepted formats is blocked. processImage
// picks its decoder from the bytes and calls it by name, which matters: libvips
// 8.14's PDF loader opens the document before it checks the block.
TEST(ProcessImage, BlocksEveryOtherLibvipsLoader) {
  // Has to come first: the type lookup below needs libvips to have registered its classes, and the
  // blocks are expected to be in place after this call.
  portfolio::StartImageCodec();
  struct Loader {
    std::string name;
    bool blocked;
  };
  std::vector<Loader> loaders;
  // The walk takes a plain C callback, so the lambda captures nothing and gets the vector through
  // the void pointer. Returning null keeps the walk going; another value would end it early.
  vips_type_map_all(
      g_type_from_name("VipsForeignLoad"),
      [](GType type, void* out) -> void* {
        if (!G_TYPE_IS_ABSTRACT(type)) {
          auto* operation = VIPS_OPERATION_CLASS(g_type_class_ref(type));
          static_cast<std::vector<Loader>*>(out)->push_back(
              {g_type_name(type), (operation->flags & VIPS_OPERATION_BLOCKED) != 0});
        }
        return nullptr;
      },
      &loaders);

  // These are prefixes, so that each covers the file, buffer and source variants of a loader, such
  // as VipsForeignLoadJpegBuffer.
  const std::string allowed[] = {
      "VipsForeignLoadJpeg", "VipsForeignLoadPng", "VipsForeignLoadNsgif", "VipsForeignLoadWebp",
      "VipsForeignLoadTiff", "VipsForeignLoadPpm", "VipsForeignLoadMagick"};
  int blocked = 0;
  for (const auto& loader : loaders) {
    bool isAllowed =
        std::any_of(std::begin(allowed), std::end(allowed),
                    [&](const std::string& prefix) { return loader.name.rfind(prefix, 0) == 0; });
    // The comparison works both ways: a blocked loader of an accepted format fails the test just
    // as an open one of another format does.
    EXPECT_EQ(loader.blocked, !isAllowed) << loader.name;
    blocked += loader.blocked;
  }
  // A name missing from the walk fails here as well, so the libvips in use must be built with
  // these loaders.
  for (const char* name :
       {"VipsForeignLoadPdfBuffer", "VipsForeignLoadSvgBuffer", "VipsForeignLoadHeifBuffer",
        "VipsForeignLoadJp2kBuffer", "VipsForeignLoadCsvSource", "VipsForeignLoadVipsSource"}) {
    EXPECT_TRUE(std::any_of(loaders.begin(), loaders.end(),
                            [&](const Loader& l) { return l.name == name && l.blocked; }))
        << name << " is blocked";
  }
  EXPECT_GT(blocked, 20);
}

// A few bytes that claim 50,000 x 50,000 pixels.
std::string littleEndian(uint32_t value, int bytes) {
  std::string out;
  // Lowest byte first: 50000 is 0xC350, which in four bytes becomes 50 C3 00 00.
  for (int i = 0; i < bytes; ++i) out += static_cast<char>((value >> (8 * i)) & 0xFF);
  return out;
}

TEST(ProcessImage, RefusesAbsurdPixelCountsBeforeDecoding) {
  std::string jpeg = testpictures::Encode(testpictures::Photo(64, 64), ".jpg");
  size_t frame = jpeg.find("\xFF\xC0");
  ASSERT_NE(frame, std::string::npos);
  // After the two marker bytes come a two-byte length and one byte of precision, so the height
  // starts at offset 5 and the width follows it, both high byte first. 0xC350 is 50000.
  jpeg.replace(frame + 5, 4, "\xC3\x50\xC3\x50");  // height and width 50,000

  // The pixel offset 1078 is the 14-byte file header plus the 40-byte picture header plus a
  // palette of 256 entries of 4 bytes. Compression 1 is run-length coding, with which a short file
  // can claim a large picture.
  std::string bmp = "BM" + littleEndian(1078, 4) + littleEndian(0, 4) + littleEndian(1078, 4) +
                    littleEndian(40, 4) + littleEndian(50000, 4) + littleEndian(50000, 4) +
                    littleEndian(1, 2) + littleEndian(8, 2) + littleEndian(1, 4) +
                    std::string(20, '\0') + std::string(1024, '\0') + "\x00\x01";
  std::string pam = "P7\nWIDTH 50000\nHEIGHT 50000\nDEPTH 3\nMAXVAL 255\nTUPLTYPE RGB\nENDHDR\n" +
                    std::string(100, '\0');
  std::string ppm = "P6\n50000 50000\n255\n" + std::string(100, '\0');
  struct Case {
    const char* what;
    std::string bytes;
  } cases[] = {{"JPEG", jpeg}, {"BMP", bmp}, {"PAM", pam}, {"PPM", ppm}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    ASSERT_LT(c.bytes.size(), 4096u);
    auto start = std::chrono::steady_clock::now();
    std::string reason = decodeFailure(c.bytes);
    // 50000 * 50000 is 2,500,000,000, which is 25 times the limit and also more than a signed
    // 32-bit integer holds, so the product has to be formed in 64 bits.
    EXPECT_NE(reason.find("50000x50000 pixels, more than the limit of 100000000"),
              std::string::npos)
        << reason;
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(1));
  }
}

TEST(ProcessImage, TheLimitIsOnWidthTimesHeight) {
  std::string png = testpictures::Encode(testpictures::Gradient(100, 50), ".png");
  // 100 * 50 is 5000, so a limit of 5000 still admits the picture and 4999 refuses it: the limit
  // itself is allowed.
  EXPECT_NO_THROW(processImage(png, 85, 5000));
  decodeFailure(png, 4999);
}

TEST(ProcessImage, ALowerQualityGivesASmallerFile) {
  // PNG is lossless, so both calls start from the same pixels, and the noise gives the quality
  // setting enough detail to discard.
  std::string photo = testpictures::Encode(testpictures::Photo(400, 300), ".png");
  EXPECT_LT(processImage(photo, 75).size(), processImage(photo, 85).size());
}

}  // namespace
