#pragma once
// A handler's reply as it goes on the wire: its status and headers, the CORS
// headers the request's origin gets, and the request's identifier. Beast types
// appear here: only the server includes it.
#include <boost/beast/http.hpp>
#include <memory>
#include <string>
#include <string_view>

#include "backend/http/cors.h"
#include "backend/http/response.h"

namespace http {

// What of a request its reply depends on.
struct ReplyTo {
  std::string method;
  std::string requestId;
  CorsRequest cors;
};

using WireReply = boost::beast::http::response<boost::beast::http::string_body>;

// A whole reply with its Content-Length; a reply to HEAD announces the length
// of the body it leaves out.
std::shared_ptr<WireReply> MakeReply(ResponseWriter& w, const CorsOptions& cors,
                                     const ReplyTo& request, bool keepAlive);

// The header of a reply that stays open: chunked, on a connection that closes
// after it.
std::string StreamHead(ResponseWriter& w, const CorsOptions& cors, const ReplyTo& request);

// One chunk of the chunked transfer coding, and the last one.
std::string Chunk(std::string_view bytes);
inline constexpr std::string_view kLastChunk = "0\r\n\r\n";

}  // namespace http
