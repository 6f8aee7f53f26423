#include "backend/http/reply.h"

#include <sstream>

namespace http {

namespace bhttp = boost::beast::http;

namespace {

template <typename Body>
void setHead(bhttp::response<Body>& reply, ResponseWriter& w, const CorsOptions& cors,
             const ReplyTo& request) {
  AddCorsHeaders(cors, request.cors, w);
  reply.version(11);
  reply.result(static_cast<unsigned>(w.Status()));
  for (const auto& [name, value] : w.Header().All()) {
    reply.insert(boost::beast::string_view(name.data(), name.size()),
                 boost::beast::string_view(value.data(), value.size()));
  }
  if (!request.requestId.empty()) reply.set("X-Request-Id", request.requestId);
}

}  // namespace

std::shared_ptr<WireReply> MakeReply(ResponseWriter& w, const CorsOptions& cors,
                                     const ReplyTo& request, bool keepAlive) {
  auto reply = std::make_shared<WireReply>();
  setHead(*reply, w, cors, request);
  int status = w.Status();
  if (status != 204 && status != 304 && !(status >= 100 && status < 200)) {
    reply->body() = w.Body();
    reply->prepare_payload();
    if (request.method == "HEAD") reply->body().clear();
  }
  reply->keep_alive(keepAlive);
  return reply;
}

std::string StreamHead(ResponseWriter& w, const CorsOptions& cors, const ReplyTo& request) {
  bhttp::response<bhttp::empty_body> head;
  setHead(head, w, cors, request);
  head.chunked(true);
  head.keep_alive(false);
  std::ostringstream text;
  text << head.base();
  return text.str();
}

std::string Chunk(std::string_view bytes) {
  std::ostringstream chunk;
  chunk << std::hex << bytes.size() << "\r\n" << bytes << "\r\n";
  return chunk.str();
}

}  // namespace http
