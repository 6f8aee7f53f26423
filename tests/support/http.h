#pragma once
// Real HTTP against an in-process server: start a router on a free port and
// send requests to it over a socket.
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "backend/auth/hs256.h"
#include "backend/http/headers.h"
#include "backend/http/router.h"
#include "backend/http/server.h"

namespace testsupport {

struct Reply {
  int status = 0;
  http::Headers headers;
  std::string body;
};

// A server on 127.0.0.1 and a free port for the life of the object.
class TestServer {
 public:
  explicit TestServer(const http::Router& router, http::ServerOptions options = {});
  ~TestServer();
  unsigned short Port() const { return port_; }
  http::Server& Server() { return *server_; }

  // One request on a new connection.
  Reply Send(const std::string& method, const std::string& target,
             const std::vector<std::pair<std::string, std::string>>& headers = {},
             const std::string& body = "") const;

 private:
  std::unique_ptr<http::Server> server_;
  unsigned short port_ = 0;
};

// A request sent on a connection of its own whose reply is never read: HangUp
// (or the end of the object) closes the connection, as a client does that
// loses its network.
class UnreadRequest {
 public:
  UnreadRequest(unsigned short port, const std::string& method, const std::string& target,
                const std::vector<std::pair<std::string, std::string>>& headers,
                const std::string& body);
  ~UnreadRequest();
  void HangUp();

 private:
  struct Connection;
  std::unique_ptr<Connection> connection_;
};

// Sends raw bytes on a new connection and returns everything the server
// writes until it closes the connection or timeoutMs passes.
std::string SendRaw(unsigned short port, const std::string& bytes, int timeoutMs = 5000);

// What a client sees that writes its whole request before it reads, as many
// do: whether all of it went out (not cut off by a reset), everything the
// server wrote until it closed the connection or timeoutMs passed, and
// whether it closed the connection in order.
struct RawExchange {
  bool written = false;
  std::string reply;
  bool closed = false;
};
RawExchange SendWholeThenRead(unsigned short port, const std::string& bytes, int timeoutMs = 5000);

// The token authority of the tests: from JWT_SECRET, or a test key when that is unset.
std::shared_ptr<const auth::HS256> TestTokenAuth();

// "Bearer <token>" for the user id and role, signed by TestTokenAuth.
std::string BearerFor(const std::string& userId, const std::string& role);

}  // namespace testsupport
