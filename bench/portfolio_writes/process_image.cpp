// processImage on one file, repeated: prints each call's wall time in
// milliseconds, one a line. Built and run by bench/portfolio_writes/process-image.sh.
//   process_image FILE QUALITY RUNS [OUT]
//   process_image --photograph IN OUT   IN as a JPEG (quality 92) tagged with EXIF orientation 6
#include <vips/vips8>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>

#include "backend/handlers/portfolio/image_processing.h"

namespace {

// The file in one buffer of its size, as the server holds an upload.
std::string readFile(const char* path) {
  std::ifstream in(path, std::ios::binary | std::ios::ate);
  if (!in) {
    std::fprintf(stderr, "cannot read %s\n", path);
    std::exit(2);
  }
  std::string bytes(static_cast<size_t>(in.tellg()), '\0');
  in.seekg(0);
  in.read(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  return bytes;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 4 && std::strcmp(argv[1], "--photograph") == 0) {
    portfolio::StartImageCodec();
    vips::VImage photo = vips::VImage::new_from_file(argv[2]).copy();
    photo.set("orientation", 6);
    photo.jpegsave(argv[3], vips::VImage::option()->set("Q", 92));
    return 0;
  }
  if (argc < 4) {
    std::fprintf(stderr, "usage: %s FILE QUALITY RUNS [OUT]\n", argv[0]);
    return 2;
  }
  std::string input = readFile(argv[1]);
  int quality = std::atoi(argv[2]), runs = std::atoi(argv[3]);

  std::string out;
  for (int i = 0; i < runs; ++i) {
    auto start = std::chrono::steady_clock::now();
    out = portfolio::processImage(input, quality);
    std::chrono::duration<double, std::milli> took = std::chrono::steady_clock::now() - start;
    std::printf("%.1f\n", took.count());
  }
  if (argc > 4) std::ofstream(argv[4], std::ios::binary) << out;
  return 0;
}
