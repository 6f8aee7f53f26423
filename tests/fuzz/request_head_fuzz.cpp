// libFuzzer target for the head of an HTTP request as the server reads it:
// Beast's parser with the server's limits, then the server's own checks (the
// head's size in bytes, unambiguous framing, the request id, the route's body
// limit, the fields as handlers see them). Nothing may crash; the bytes must be
// read alike however they arrive; and what passes must hold only what a strict
// reading of RFC 9110/9112 allows: token methods and names, a target and values
// free of control characters, a body of the announced length within the limit.
//
// Input: one byte for the size of the pieces the bytes arrive in, then the
// bytes a client sent.
#include <algorithm>
#include <boost/asio/buffer.hpp>
#include <boost/beast/http.hpp>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "backend/http/headers.h"
#include "backend/http/request.h"
#include "backend/http/request_head.h"
#include "backend/http/request_id.h"
#include "backend/http/router.h"
#include "backend/http/server.h"

namespace {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace bhttp = boost::beast::http;

// Stops the run, naming the rule the input broke.
void check(bool ok, const char* rule) {
  if (ok) return;
  std::fprintf(stderr, "broken: %s\n", rule);
  std::abort();
}

const size_t kHeaderLimit = http::ServerOptions{}.headerLimit;

std::string text(beast::string_view v) { return std::string(v.data(), v.size()); }

// What the parser made of the bytes: the head it read, or a refusal. Beast may name
// another error for the same bytes when they arrive in other pieces (it validates a
// head once it has found its end, and bounds what it has buffered meanwhile), so
// only the refusal itself is compared.
struct Head {
  bool refused = false;
  std::string method, target;
  unsigned version = 0;
  std::vector<std::pair<std::string, std::string>> fields;
  bool keepAlive = false;
  std::optional<std::uint64_t> contentLength;
  bool chunked = false;
  bool done = false;  // no body follows
  bool operator==(const Head&) const = default;
};

// Feeds the bytes to the parser in pieces of the given size, as reads from a
// socket would, until the head is read, refused (by the parser or as too large
// for the server), or the bytes run out. Leaves the bytes after the head in rest.
Head readHead(bhttp::request_parser<bhttp::empty_body>& parser, std::string_view bytes,
              size_t piece, std::string& rest) {
  http::LimitHead(parser, kHeaderLimit);
  std::string buffer;
  size_t fed = 0;
  Head head;
  for (;;) {
    size_t n = std::min(piece, bytes.size() - fed);
    buffer.append(bytes.substr(fed, n));
    fed += n;
    beast::error_code ec;
    size_t used = parser.put(asio::buffer(buffer.data(), buffer.size()), ec);
    buffer.erase(0, used);
    if (ec == bhttp::error::need_more) {
      if (fed < bytes.size()) continue;
      parser.put_eof(ec);
      if (!ec) ec = bhttp::error::need_more;  // no head in the bytes
    }
    if (ec) {
      head.refused = true;
      return head;
    }
    if (parser.is_header_done()) break;
  }
  rest = buffer + std::string(bytes.substr(fed));
  if (http::HeadTooLarge(bytes.size() - rest.size(), kHeaderLimit)) {
    head.refused = true;  // 431
    return head;
  }
  const auto& header = parser.get();
  head.method = text(header.method_string());
  head.target = text(header.target());
  head.version = header.version();
  for (const auto& field : header)
    head.fields.emplace_back(text(field.name_string()), text(field.value()));
  head.keepAlive = header.keep_alive();
  if (auto length = parser.content_length()) head.contentLength = *length;
  head.chunked = parser.chunked();
  head.done = parser.is_done();
  return head;
}

bool isTokenChar(unsigned char c) {
  return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') ||
         std::string_view("!#$%&'*+-.^_`|~").find(static_cast<char>(c)) != std::string_view::npos;
}

bool isToken(std::string_view s) {
  return !s.empty() && std::all_of(s.begin(), s.end(), [](char c) { return isTokenChar(c); });
}

// No control character (HTAB allowed in values), no DEL; obs-text passes.
bool isFieldValue(std::string_view s) {
  return std::all_of(s.begin(), s.end(), [](char c) {
    auto u = static_cast<unsigned char>(c);
    return (u >= 0x20 && u != 0x7F) || u == '\t';
  });
}

bool isTarget(std::string_view s) {
  return !s.empty() && std::all_of(s.begin(), s.end(), [](char c) {
    auto u = static_cast<unsigned char>(c);
    return u > 0x20 && u != 0x7F;
  });
}

// The body, read as the server reads one it does not stream: bounded by the
// route's limit, refused above it before a byte is read.
void checkBody(bhttp::request_parser<bhttp::empty_body>&& head, const std::string& rest,
               size_t piece) {
  constexpr size_t kLimit = 4096;  // small, so that the fuzzer reaches it
  if (head.content_length() && *head.content_length() > kLimit) return;  // 413 at once
  bhttp::request_parser<bhttp::string_body> whole(std::move(head));
  whole.body_limit(kLimit);
  std::string buffer;
  size_t fed = 0;
  while (!whole.is_done()) {
    if (buffer.empty() && fed == rest.size()) return;  // the client stopped sending
    size_t n = std::min(piece, rest.size() - fed);
    buffer.append(rest, fed, n);
    fed += n;
    beast::error_code ec;
    size_t used = whole.put(asio::buffer(buffer.data(), buffer.size()), ec);
    buffer.erase(0, used);
    if (ec == bhttp::error::need_more) {
      if (fed < rest.size()) continue;
      return;
    }
    if (ec) return;  // 413 or 400
  }
  const std::string& body = whole.get().body();
  check(body.size() <= kLimit, "the body stays within its limit");
  if (auto length = whole.content_length())
    check(body.size() == *length, "the body has the announced length");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  size_t piece = 1 + data[0];
  std::string_view bytes(reinterpret_cast<const char*>(data) + 1, size - 1);

  std::string rest, restWhole;
  bhttp::request_parser<bhttp::empty_body> wholeParser;
  Head once = readHead(wholeParser, bytes, std::max<size_t>(bytes.size(), 1), restWhole);
  bhttp::request_parser<bhttp::empty_body> parser;
  Head head = readHead(parser, bytes, piece, rest);
  check(head == once, "the head reads alike however the bytes arrive");
  if (head.refused) return 0;
  check(rest == restWhole, "the bytes after the head are the same however they arrive");

  // What the parser passed, read strictly.
  check(isToken(head.method), "the method is a token");
  check(isTarget(head.target), "the target holds no space or control character");
  check(head.version == 10 || head.version == 11, "the version is HTTP/1.0 or HTTP/1.1");
  for (const auto& [name, value] : head.fields) {
    check(isToken(name), "a field name is a token");
    check(isFieldValue(value), "a field value holds no control character");
  }

  // The server's own checks.
  const auto& header = parser.get();
  std::string id = http::RequestIDFrom(text(header["X-Request-Id"]));
  check(http::RequestIDFrom(id) == id, "the request id is sane");
  if (!http::UnambiguousFraming(header)) return 0;  // 400
  if (head.chunked) check(!head.contentLength, "a chunked body has no Content-Length");

  // The fields as handlers see them: the first value under each name.
  http::Headers headers;
  for (const auto& [name, value] : head.fields) headers.Add(name, value);
  for (const auto& [name, value] : head.fields) {
    check(headers.Get(name) == text(header[beast::string_view(name.data(), name.size())]),
          "handlers see the first value under a name, as Beast does");
  }
  http::Request request(head.method, head.target, std::move(headers), nullptr);
  check(request.Path() == head.target.substr(0, head.target.find('?')),
        "the request's path is the target up to ?");

  checkBody(std::move(parser), rest, piece);
  return 0;
}
