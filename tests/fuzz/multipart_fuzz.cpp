// libFuzzer target for the multipart/form-data parser: nothing may crash, and a
// body must give the same parts (or be refused alike) however it is split.
//
// Input: one byte for the boundary's length (1 to 16), one for the piece size,
// the boundary, then the body.
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "backend/handlers/portfolio/multipart.h"

namespace {

struct Outcome {
  std::vector<std::string> parts;  // name, filename and content of each part, in one text
  bool refused = false;
  bool operator==(const Outcome&) const = default;
};

class Recorder : public portfolio::MultipartParser::Listener {
 public:
  void OnPartBegin(const portfolio::PartHeader& header) override {
    if (open) std::abort();  // a part begins before the last one ended
    open = true;
    parts.push_back(header.name + '\0' + header.filename.value_or("-") + '\0' + header.contentType +
                    '\0');
  }
  void OnPartData(std::string_view bytes) override {
    if (!open || bytes.empty()) std::abort();
    parts.back().append(bytes);
  }
  void OnPartEnd() override {
    if (!open) std::abort();
    open = false;
  }
  std::vector<std::string> parts;
  bool open = false;
};

Outcome parse(const std::string& boundary, std::string_view body, size_t piece) {
  Recorder recorder;
  portfolio::MultipartParser parser(boundary, recorder);
  try {
    for (size_t at = 0; at < body.size(); at += piece) parser.Feed(body.substr(at, piece));
    parser.Finish();
  } catch (const portfolio::MultipartError&) {
    return {{}, true};
  }
  if (recorder.open) std::abort();  // the closing delimiter came inside a part
  return {recorder.parts, false};
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 3) return 0;
  size_t boundaryLength = 1 + data[0] % 16;
  size_t piece = 1 + data[1];
  if (size < 2 + boundaryLength) return 0;
  std::string boundary(reinterpret_cast<const char*>(data) + 2, boundaryLength);
  std::string_view body(reinterpret_cast<const char*>(data) + 2 + boundaryLength,
                        size - 2 - boundaryLength);

  Outcome whole = parse(boundary, body, body.size() + 1);
  if (!(parse(boundary, body, piece) == whole)) std::abort();
  if (!(parse(boundary, body, 1) == whole)) std::abort();

  // The same bytes as a Content-Type value.
  try {
    std::string found = portfolio::FormBoundary(body.substr(0, 256));
    if (found.empty() || found.size() > 70) std::abort();
  } catch (const portfolio::MultipartError&) {
  }
  return 0;
}
