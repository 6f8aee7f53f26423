#pragma once
// A handler's reply as it goes on the wire: its status and headers, the CORS
// headers the request's origin gets, and the request's identifier, written
// out as the bytes the connection sends.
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
  bool problemDocuments = false;  // its Accept asks for errors as problem documents
};

// A whole reply: the bytes of its status line, header and body in one buffer,
// so that it leaves in one write.
struct WireReply {
  std::string bytes;
  unsigned status = 0;
  size_t bodyBytes = 0;  // of the body sent, for the access log
};

// A whole reply with its Content-Length; a reply to HEAD announces the length
// of the body it leaves out. The framing fields (Content-Length,
// Transfer-Encoding, Connection) are the server's: a handler's are dropped.
WireReply MakeReply(ResponseWriter& w, const CorsOptions& cors, const ReplyTo& request,
                    bool keepAlive);

// The header of a reply that stays open: chunked, on a connection that closes
// after it.
std::string StreamHead(ResponseWriter& w, const CorsOptions& cors, const ReplyTo& request);

// One chunk of the chunked transfer coding, and the last one.
std::string Chunk(std::string_view bytes);
inline constexpr std::string_view kLastChunk = "0\r\n\r\n";

}  // namespace http
