// The bytes of a reply as the server writes them, against Beast's serializer
// writing the same reply (the server's earlier form, kept here as the
// reference): every kind of reply the handlers and the server make.
#include <gtest/gtest.h>

#include <boost/beast/http.hpp>
#include <functional>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "backend/http/reply.h"

namespace {

namespace bhttp = boost::beast::http;

// The reference: the reply built as a Beast message and serialized by Beast.
template <typename Body>
void referenceHead(bhttp::response<Body>& reply, http::ResponseWriter& w,
                   const http::CorsOptions& cors, const http::ReplyTo& request) {
  // This runs before All() is read below, so the CORS fields it adds to the writer are copied into
  // the reply together with the handler's own.
  http::AddCorsHeaders(cors, request.cors, w);
  reply.version(11);
  reply.result(static_cast<unsigned>(w.Status()));
  for (const auto& [name, value] : w.Header().All()) {
    // insert adds a line even when the name is already there, so the two Vary values of the
    // "repeated fields" case stay two lines; set would keep only the last.
    reply.insert(boost::beast::string_view(name.data(), name.size()),
                 boost::beast::string_view(value.data(), value.size()));
  }
  // set replaces a field of the same name whatever its letter case, so the server's identifier
  // displaces a handler's "theirs". With an empty identifier nothing is set and the handler's
  // field stays.
  if (!request.requestId.empty()) reply.set("X-Request-Id", request.requestId);
}

std::string referenceReply(http::ResponseWriter& w, const http::CorsOptions& cors,
                           const http::ReplyTo& request, bool keepAlive) {
  bhttp::response<bhttp::string_body> reply;
  referenceHead(reply, w, cors, request);
  int status = w.Status();
  // Replies with 1xx, 204 and 304 skip prepare_payload, so they carry neither a body nor a
  // Content-Length.
  if (status != 204 && status != 304 && !(status >= 100 && status < 200)) {
    reply.body() = w.Body();
    reply.prepare_payload();
    // Cleared only after prepare_payload has measured the body: a HEAD reply keeps the
    // Content-Length a GET would have had and sends no body.
    if (request.method == "HEAD") reply.body().clear();
  }
  // In HTTP/1.1 a persistent connection is the default, so true writes no Connection field and
  // false writes "Connection: close". Coming after prepare_payload, it puts that field behind
  // Content-Length, and the order counts because the bytes are compared.
  reply.keep_alive(keepAlive);
  std::ostringstream out;
  out << reply;
  return out.str();
}

std::string referenceStreamHead(http::ResponseWriter& w, const http::CorsOptions& cors,
                                const http::ReplyTo& request) {
  bhttp::response<bhttp::empty_body> head;
  referenceHead(head, w, cors, request);
  // The length of a stream is not known when its head goes out, so the head announces chunks in
  // place of a Content-Length.
  head.chunked(true);
  head.keep_alive(false);
  std::ostringstream out;
  out << head.base();
  return out.str();
}

// One reply to build. The handler is kept as a function, not as a finished writer, because each
// comparison runs it afresh on two writers.
struct Case {
  Case(std::string name, std::function<void(http::ResponseWriter&)> handler,
       std::string method = "GET", std::string requestId = "req-1", http::CorsRequest cors = {})
      : name(std::move(name)),
        handler(std::move(handler)),
        method(std::move(method)),
        requestId(std::move(requestId)),
        cors(std::move(cors)) {}
  std::string name;
  std::function<void(http::ResponseWriter&)> handler;
  std::string method;
  std::string requestId;
  http::CorsRequest cors;
};

// Built on the first call and shared by both tests, so a case added here is checked as a whole
// reply and as a stream head.
const std::vector<Case>& cases() {
  static const std::vector<Case> all = {
      {"json", [](auto& w) { http::WriteJSONValue(w, std::string("ok")); }},
      {"json to HEAD", [](auto& w) { http::WriteJSONValue(w, std::string("ok")); }, "HEAD"},
      {"created with a location",
       [](auto& w) {
         w.Header().Set("Location", "/api/bookings/7");
         http::WriteJSONValue(w, 7, 201);
       },
       "POST"},
      {"no content", [](auto& w) { w.WriteHeader(204); }, "DELETE"},
      {"not modified", [](auto& w) { w.WriteHeader(304); }},
      {"empty 200", [](auto& w) { w.WriteHeader(200); }},
      {"plain error", [](auto& w) { http::Error(w, 404, "Image not found"); }},
      {"busy", [](auto& w) { http::Error(w, 503, "busy"); }},
      {"problem document",
       [](auto& w) {
         // Has to come before Error, which then writes its problem form. The identifier is the
         // same one the case gives the request by default.
         w.AnswerErrorsAsProblems("req-1");
         http::Error(w, 422, "Invalid date");
       }},
      {"no request id", [](auto& w) { http::WriteJSONValue(w, 1); }, "GET", ""},
      {"handler's own request id",
       [](auto& w) {
         w.Header().Set("X-Request-Id", "theirs");
         http::WriteJSONValue(w, 1);
       }},
      {"handler's request id, none of the server's",
       [](auto& w) {
         // Written in lower case and with no server identifier to replace it, so the handler's own
         // field has to come through.
         w.Header().Set("x-request-id", "theirs");
         http::WriteJSONValue(w, 1);
       },
       "GET", ""},
      {"repeated fields",
       [](auto& w) {
         w.Header().Add("Vary", "Origin");
         w.Header().Add("Vary", "Accept");
         w.Header().Set("Content-Disposition", "attachment; filename=\"booking-3.ics\"");
         w.Write("BEGIN:VCALENDAR\r\nEND:VCALENDAR\r\n");
       }},
      {"listed origin",
       [](auto& w) { http::WriteJSONValue(w, 1); },
       "GET",
       "req-2",
       {"https://studio.example", false}},
      {"preflight",
       [](auto& w) {
         w.Header().Set("Allow", "GET, HEAD, POST");
         w.WriteHeader(204);
       },
       "OPTIONS",
       "req-3",
       {"https://studio.example", true}},
      {"unlisted origin",
       [](auto& w) { http::WriteJSONValue(w, 1); },
       "GET",
       "req-4",
       {"https://elsewhere.example", false}},
      {"large body", [](auto& w) { w.Write(std::string(100000, 'x')); }},
  };
  return all;
}

// Only one origin is listed, so the cases sent from elsewhere.example take the path of an origin
// that is not allowed.
http::CorsOptions corsOptions() {
  http::CorsOptions cors;
  cors.allowedOrigins = {"https://studio.example"};
  return cors;
}

TEST(ReplyBytes, SameAsBeastsSerializer) {
  auto cors = corsOptions();
  for (const auto& c : cases()) {
    for (bool keepAlive : {true, false}) {
      http::ReplyTo request{c.method, c.requestId, c.cors, false};
      // Each side fills a writer of its own: the reference adds CORS fields to the writer it is
      // given, so a shared one would not offer both sides the same input.
      http::ResponseWriter ours, theirs;
      c.handler(ours);
      c.handler(theirs);
      http::WireReply reply = http::MakeReply(ours, cors, request, keepAlive);
      EXPECT_EQ(reply.bytes, referenceReply(theirs, cors, request, keepAlive))
          << c.name << (keepAlive ? ", kept alive" : ", closing");
      EXPECT_EQ(reply.status, static_cast<unsigned>(theirs.Status())) << c.name;
      // Says whether body bytes follow the head. For "json to HEAD" the head still states a length
      // while bodyBytes must be 0; "large body" must count all 100000.
      bool bodySent = c.method != "HEAD" && reply.status != 204 && reply.status != 304;
      EXPECT_EQ(reply.bodyBytes, bodySent ? theirs.Body().size() : 0) << c.name;
    }
  }
}

TEST(ReplyBytes, StreamHeadSameAsBeastsSerializer) {
  auto cors = corsOptions();
  for (const auto& c : cases()) {
    http::ReplyTo request{c.method, c.requestId, c.cors, false};
    http::ResponseWriter ours, theirs;
    c.handler(ours);
    c.handler(theirs);
    EXPECT_EQ(http::StreamHead(ours, cors, request), referenceStreamHead(theirs, cors, request))
        << c.name;
  }
}

// A handler cannot frame the reply: its Content-Length, Transfer-Encoding and
// Connection fields are dropped, and the server's own stand once.
TEST(ReplyBytes, FramingIsTheServers) {
  // The handler claims 999 bytes, chunks and a kept connection at once. The expected reply has the
  // 3 bytes of "abc" as its length and closes, because the last argument of MakeReply is false.
  http::ResponseWriter w;
  w.Header().Set("Content-Length", "999");
  w.Header().Set("Transfer-Encoding", "chunked");
  w.Header().Set("Connection", "keep-alive");
  w.Write("abc");
  http::WireReply reply = http::MakeReply(w, {}, {"GET", "r", {}, false}, false);
  EXPECT_EQ(reply.bytes,
            "HTTP/1.1 200 OK\r\nX-Request-Id: r\r\nContent-Length: 3\r\nConnection: close\r\n"
            "\r\nabc")
      << "only the server's framing fields";
}

}  // namespace
