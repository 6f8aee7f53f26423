/*
 * Sets the parser's size limits and judges a parsed head by its framing fields and its size.
 */
#include "backend/http/request_head.h"

#include <cstdint>
#include <limits>

namespace http {

namespace beast = boost::beast;
namespace bhttp = boost::beast::http;

void LimitHead(bhttp::request_parser<bhttp::empty_body>& parser, size_t headerLimit) {
  // Beast takes this limit as 32 bits, so headerLimit has to fit in them.
  parser.header_limit(static_cast<std::uint32_t>(headerLimit));
  parser.body_limit(std::numeric_limits<std::uint64_t>::max());
}

bool UnambiguousFraming(const bhttp::request_header<>& header) {
  auto lengths = header.count(bhttp::field::content_length);
  auto encodings = header.count(bhttp::field::transfer_encoding);
  if (lengths > 1 || encodings > 1 || (lengths && encodings)) return false;
  if (encodings) {
    auto value = header[bhttp::field::transfer_encoding];
    // The whole value is compared, ignoring case: "Chunked" passes, "gzip, chunked" doesn't.
    return beast::iequals(value, "chunked");
  }
  return true;
}

bool HeadTooLarge(size_t headBytes, size_t headerLimit) { return headBytes > headerLimit; }

}  // namespace http
