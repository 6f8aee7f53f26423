/*
 * Test clients that talk to an in-process server over loopback sockets. Send makes a complete
 * exchange and records it, UnreadRequest sends and never reads, and the raw functions write bytes
 * as given, so malformed requests can be sent too. Tokens for the requests come from one authority
 * shared by the whole process.
 */
#include "tests/support/http.h"

#include <boost/asio.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <chrono>
#include <cstdlib>
#include <thread>

#include "backend/auth/token_auth.h"
#include "tests/support/exchanges.h"

namespace testsupport {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace bhttp = boost::beast::http;
using tcp = asio::ip::tcp;

TestServer::TestServer(const http::Router& router, http::ServerOptions options) {
  options.address = "127.0.0.1";
  // Port 0 lets the system pick a free one, so the real number is known only after Start.
  options.port = 0;
  server_ = std::make_unique<http::Server>(router, options);
  server_->Start();
  port_ = server_->Port();
}

TestServer::~TestServer() { server_->Shutdown(); }

namespace {

bhttp::request<bhttp::string_body> makeRequest(
    const std::string& method, const std::string& target,
    const std::vector<std::pair<std::string, std::string>>& headers, const std::string& body) {
  bhttp::request<bhttp::string_body> request;
  request.method_string(method);
  request.target(target);
  request.version(11);
  request.set(bhttp::field::host, "127.0.0.1");
  // insert adds a field where set would replace it, so a test can send the same header twice. A
  // Host given by the caller comes in addition to the one set above.
  for (const auto& [name, value] : headers) request.insert(name, value);
  request.body() = body;
  // Adds the Content-Length. An empty POST or PUT gets a length of 0, while other requests without
  // a body carry no length at all.
  if (!body.empty() || method == "POST" || method == "PUT") request.prepare_payload();
  request.keep_alive(false);
  return request;
}

}  // namespace

Reply TestServer::Send(const std::string& method, const std::string& target,
                       const std::vector<std::pair<std::string, std::string>>& headers,
                       const std::string& body) const {
  asio::io_context ioc;
  beast::tcp_stream stream(ioc);
  stream.connect(tcp::endpoint(asio::ip::make_address("127.0.0.1"), port_));
  auto request = makeRequest(method, target, headers, body);
  stream.expires_after(std::chrono::seconds(60));
  bhttp::write(stream, request);

  beast::flat_buffer buffer;
  bhttp::response_parser<bhttp::string_body> parser;
  // Raises Beast's own limit for response bodies, which would make the read fail on large
  // downloads, to 256 MiB.
  parser.body_limit(256 << 20);
  // A reply to HEAD may state a Content-Length but has no body; without this the read would wait
  // for bytes that never come.
  parser.skip(method == "HEAD");
  bhttp::read(stream, buffer, parser);
  auto& response = parser.get();
  Reply reply;
  reply.status = static_cast<int>(response.result_int());
  for (const auto& field : response) {
    reply.headers.Add(std::string(field.name_string()), std::string(field.value()));
  }
  reply.body = response.body();
  beast::error_code ec;
  // The error is dropped on purpose: the server may have closed the connection first, and the
  // reply is already complete.
  stream.socket().shutdown(tcp::socket::shutdown_both, ec);
  RecordExchange(method, target, headers, body, reply);
  return reply;
}

struct UnreadRequest::Connection {
  // Declared before the socket so that it is destroyed after it; the socket needs its context to
  // the end.
  asio::io_context ioc;
  tcp::socket socket{ioc};
};

UnreadRequest::UnreadRequest(unsigned short port, const std::string& method,
                             const std::string& target,
                             const std::vector<std::pair<std::string, std::string>>& headers,
                             const std::string& body)
    : connection_(std::make_unique<Connection>()) {
  connection_->socket.connect(tcp::endpoint(asio::ip::make_address("127.0.0.1"), port));
  auto request = makeRequest(method, target, headers, body);
  bhttp::write(connection_->socket, request);
}

UnreadRequest::~UnreadRequest() { HangUp(); }

// May be called more than once, as the destructor calls it again: closing a closed socket does
// nothing, and errors are not thrown.
void UnreadRequest::HangUp() {
  beast::error_code ec;
  connection_->socket.close(ec);
}

constexpr int kRawSendBuffer = 64 * 1024;

RawExchange SendWholeThenRead(unsigned short port, const std::string& bytes, int timeoutMs) {
  asio::io_context ioc;
  tcp::socket socket(ioc);
  // Opened by hand because the buffer size below can be set only on an open socket.
  socket.open(tcp::v4());
  // A small send buffer, as on a real network where most of a large body is
  // still to be sent when the server answers: on loopback the socket buffers
  // would otherwise take in megabytes the server never reads.
  socket.set_option(asio::socket_base::send_buffer_size(kRawSendBuffer));
  socket.connect(tcp::endpoint(asio::ip::make_address("127.0.0.1"), port));
  RawExchange exchange;
  // Kept instead of thrown, so that a reply sent before the connection broke is still read.
  beast::error_code writeError;
  asio::write(socket, asio::buffer(bytes), writeError);
  exchange.written = !writeError;
  // The time limit covers the reading only; it starts once the write has ended.
  auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
  socket.non_blocking(true);
  char chunk[4096];
  while (std::chrono::steady_clock::now() < deadline) {
    beast::error_code ec;
    size_t n = socket.read_some(asio::buffer(chunk), ec);
    if (ec == asio::error::would_block) {
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
      continue;
    }
    // True only for an orderly end of the stream. A reset ends the loop as well but leaves it
    // false, as does running out of time.
    exchange.closed = ec == asio::error::eof;
    if (ec) break;
    exchange.reply.append(chunk, n);
  }
  return exchange;
}

std::string SendRaw(unsigned short port, const std::string& bytes, int timeoutMs) {
  // A server may answer and close before it has read everything; what it
  // answered is still read.
  return SendWholeThenRead(port, bytes, timeoutMs).reply;
}

std::shared_ptr<const auth::HS256> TestTokenAuth() {
  // Made on the first call and then shared, so tokens from BearerFor match servers built with the
  // same authority.
  static const std::shared_ptr<const auth::HS256> tokenAuth = [] {
    const char* key = std::getenv(auth::kSigningKeyVariable);
    if (!key || !*key) setenv(auth::kSigningKeyVariable, "test-signing-key", 0);
    return auth::Init(std::getenv(auth::kSigningKeyVariable));
  }();
  return tokenAuth;
}

std::string BearerFor(const std::string& userId, const std::string& role) {
  return "Bearer " + auth::GenerateToken(*TestTokenAuth(), userId, role);
}

}  // namespace testsupport
