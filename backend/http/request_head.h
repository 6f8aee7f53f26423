#pragma once
// The checks of a request's head the server makes beyond Beast's parser, and the
// parser's limits as the server sets them. Beast types appear here: only the
// server and the fuzzer of the head include it (both with Boost's headers).
#include <boost/beast/http.hpp>
#include <cstddef>

namespace http {

// Bounds the parser of a request's head: headerLimit bytes of header, and no
// bound on the body until the route, which knows its own limit, is found.
void LimitHead(boost::beast::http::request_parser<boost::beast::http::empty_body>& parser,
               size_t headerLimit);

// One Content-Length or one "chunked" Transfer-Encoding, never both and never
// repeated: anything else could be read differently by a proxy in front.
bool UnambiguousFraming(const boost::beast::http::request_header<>& header);

// Whether a head the parser read in headBytes bytes is over the limit. Beast bounds a
// head only while it waits for more of it: one that reaches it whole in one read passes
// however long it is, so the bytes it took are counted here.
bool HeadTooLarge(size_t headBytes, size_t headerLimit);

}  // namespace http
