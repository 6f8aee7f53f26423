/*
 * Turns a handler's ResponseWriter into HTTP/1.1 bytes. MakeReply gives a complete reply with its
 * length; StreamHead gives only the head of a chunked one, whose body then follows as pieces
 * framed by Chunk. Both share appendHead and then add the framing fields and the blank line
 * themselves.
 */
#include "backend/http/reply.h"

#include <boost/beast/http/status.hpp>
#include <sstream>

#include "backend/http/decimal.h"

namespace http {

namespace {

// A handler's own values for these are dropped, since a second, differing length or coding would
// leave the client unsure where the body ends.
bool isFraming(std::string_view name) {
  return EqualsIgnoreCase(name, "Content-Length") || EqualsIgnoreCase(name, "Transfer-Encoding") ||
         EqualsIgnoreCase(name, "Connection");
}

void appendField(std::string& out, std::string_view name, std::string_view value) {
  out += name;
  out += ": ";
  out += value;
  out += "\r\n";
}

// The status line, the handler's fields in their order, the CORS fields and
// the request's identifier; the caller adds the framing fields and the blank line.
void appendHead(std::string& out, ResponseWriter& w, const CorsOptions& cors,
                const ReplyTo& request) {
  // Takes w itself, so it has to run before the field list is read below.
  AddCorsHeaders(cors, request.cors, w);
  auto status = static_cast<unsigned>(w.Status());
  out += "HTTP/1.1 ";
  AppendDecimal(out, status);
  out += ' ';
  auto reason =
      boost::beast::http::obsolete_reason(static_cast<boost::beast::http::status>(status));
  out.append(reason.data(), reason.size());
  out += "\r\n";
  bool ownId = !request.requestId.empty();
  // Fields of one name go out together, where the first of them was added.
  const auto& fields = w.Header().All();
  for (size_t i = 0; i < fields.size(); ++i) {
    const std::string& name = fields[i].first;
    if (isFraming(name) || (ownId && EqualsIgnoreCase(name, "X-Request-Id"))) continue;
    bool sent = false;
    // A name seen earlier was already written with all its values: fields A, B, A go out as A, A,
    // B, and the third pass is skipped here.
    for (size_t j = 0; j < i && !sent; ++j) sent = EqualsIgnoreCase(fields[j].first, name);
    if (sent) continue;
    for (size_t j = i; j < fields.size(); ++j) {
      if (EqualsIgnoreCase(fields[j].first, name))
        appendField(out, fields[j].first, fields[j].second);
    }
  }
  if (ownId) appendField(out, "X-Request-Id", request.requestId);
}

// HTTP allows no body for 1xx, 204 and 304, so MakeReply sends neither length nor body for them.
bool hasBody(int status) {
  return status != 204 && status != 304 && !(status >= 100 && status < 200);
}

}  // namespace

WireReply MakeReply(ResponseWriter& w, const CorsOptions& cors, const ReplyTo& request,
                    bool keepAlive) {
  WireReply reply;
  const std::string& body = w.Body();
  reply.bytes.reserve(256 + body.size());
  appendHead(reply.bytes, w, cors, request);
  reply.status = static_cast<unsigned>(w.Status());
  bool withBody = hasBody(w.Status());
  if (withBody) {
    reply.bytes += "Content-Length: ";
    AppendDecimal(reply.bytes, body.size());
    reply.bytes += "\r\n";
  }
  if (!keepAlive) reply.bytes += "Connection: close\r\n";
  reply.bytes += "\r\n";
  // A HEAD reply keeps the Content-Length of the body it leaves out.
  if (withBody && request.method != "HEAD") {
    reply.bytes += body;
    reply.bodyBytes = body.size();
  }
  return reply;
}

std::string StreamHead(ResponseWriter& w, const CorsOptions& cors, const ReplyTo& request) {
  std::string head;
  appendHead(head, w, cors, request);
  head += "Transfer-Encoding: chunked\r\nConnection: close\r\n\r\n";
  return head;
}

// The size line is in hex: 26 bytes start with "1a". Empty input yields "0" and a blank line,
// which is the mark that ends a chunked body, so pass it only to finish the stream.
std::string Chunk(std::string_view bytes) {
  std::ostringstream chunk;
  chunk << std::hex << bytes.size() << "\r\n" << bytes << "\r\n";
  return chunk.str();
}

}  // namespace http
