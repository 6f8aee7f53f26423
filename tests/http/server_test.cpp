#include <gtest/gtest.h>

#include <atomic>
#include <boost/asio.hpp>
#include <chrono>
#include <future>
#include <thread>

#include "tests/support/http.h"

namespace {

namespace asio = boost::asio;
using tcp = asio::ip::tcp;
using namespace std::chrono_literals;

std::atomic<int> handlerCalls{0};

void echoBody(http::ResponseWriter& w, http::Request& r) {
  ++handlerCalls;
  std::string body = r.ReadBody();
  w.Header().Set("Content-Type", "text/plain");
  w.Write("got " + std::to_string(body.size()) + " q=" + r.Query("q"));
}

void hello(http::ResponseWriter& w, http::Request&) {
  ++handlerCalls;
  http::Error(w, 404, "Image not found");
}

// Blocks until released, so tests can hold a worker.
std::shared_future<void> gate;
std::atomic<int> entered{0};
void blocking(http::ResponseWriter& w, http::Request&) {
  ++entered;
  if (gate.valid()) gate.wait();
  w.Write("done");
}

http::Router makeRouter() {
  http::Router router;
  router.Handle("POST", "/echo", echoBody, {.bodyLimit = 1024, .streamsBody = true});
  router.Handle("GET", "/hello", hello);
  router.Handle("GET", "/block", blocking);
  return router;
}

std::string statusLine(const std::string& raw) { return raw.substr(0, raw.find("\r\n")); }

class ServerTest : public ::testing::Test {
 protected:
  void SetUp() override { handlerCalls = 0; }
  http::Router router = makeRouter();
};

TEST_F(ServerTest, ErrorReplyIsExactPlainText) {
  testsupport::TestServer server(router);
  auto reply = server.Send("GET", "/hello");
  EXPECT_EQ(reply.status, 404);
  EXPECT_EQ(reply.body, "Image not found\n");
  EXPECT_EQ(reply.headers.Get("Content-Type"), "text/plain; charset=utf-8");
  EXPECT_EQ(reply.headers.Get("X-Content-Type-Options"), "nosniff");
  EXPECT_EQ(reply.headers.Get("Content-Length"), "16");
}

TEST_F(ServerTest, UnknownRoutesAndMethodsNeverReachAHandler) {
  testsupport::TestServer server(router);
  auto unknown = server.Send("GET", "/nothing/here");
  EXPECT_EQ(unknown.status, 404);
  EXPECT_EQ(unknown.headers.Get("Content-Type"), "text/plain; charset=utf-8");
  auto wrongMethod = server.Send("DELETE", "/hello");
  EXPECT_EQ(wrongMethod.status, 405);
  EXPECT_EQ(wrongMethod.headers.Get("Allow"), "GET, HEAD, OPTIONS");
  EXPECT_EQ(handlerCalls.load(), 0);
}

TEST_F(ServerTest, MalformedFramingIsRefused) {
  testsupport::TestServer server(router);
  std::string padded;
  for (int i = 0; i < 14; ++i) padded += "X-Pad:" + std::string(600, ' ') + "v\r\n";
  struct Case {
    std::string name, request, status;
  } cases[] = {
      {"duplicate content-length",
       "POST /echo HTTP/1.1\r\nHost: x\r\nContent-Length: 3\r\nContent-Length: 3\r\n\r\nabc",
       "400"},
      {"conflicting content-length",
       "POST /echo HTTP/1.1\r\nHost: x\r\nContent-Length: 3\r\nContent-Length: 4\r\n\r\nabcd",
       "400"},
      {"content-length and chunked",
       "POST /echo HTTP/1.1\r\nHost: x\r\nContent-Length: 3\r\nTransfer-Encoding: chunked\r\n\r\n"
       "3\r\nabc\r\n0\r\n\r\n",
       "400"},
      {"chunked then content-length",
       "POST /echo HTTP/1.1\r\nHost: x\r\nTransfer-Encoding: chunked\r\nContent-Length: 3\r\n\r\n"
       "3\r\nabc\r\n0\r\n\r\n",
       "400"},
      {"bad content-length", "POST /echo HTTP/1.1\r\nHost: x\r\nContent-Length: 3x\r\n\r\nabc",
       "400"},
      {"header over 8 KiB",
       "GET /hello HTTP/1.1\r\nHost: x\r\nX-Big: " + std::string(9000, 'a') + "\r\n\r\n", "431"},
      // The white space around values is not in the fields the parser keeps; sent in one
      // write, such a head reaches the parser whole.
      {"header over 8 KiB in white space", "GET /hello HTTP/1.1\r\nHost: x\r\n" + padded + "\r\n",
       "431"},
      {"body over the route limit",
       "POST /echo HTTP/1.1\r\nHost: x\r\nContent-Length: 5000\r\n\r\n" + std::string(5000, 'b'),
       "413"},
      {"chunked body over the route limit",
       "POST /echo HTTP/1.1\r\nHost: x\r\nTransfer-Encoding: chunked\r\n\r\n800\r\n" +
           std::string(2048, 'c') + "\r\n0\r\n\r\n",
       "413"},
  };
  for (const auto& c : cases) {
    std::string raw = testsupport::SendRaw(server.Port(), c.request, 3000);
    EXPECT_EQ(statusLine(raw).substr(9, 3), c.status) << c.name << ": " << statusLine(raw);
  }
}

TEST_F(ServerTest, BodiesQueriesAndKeepAlive) {
  testsupport::TestServer server(router);
  std::string two =
      "POST /echo?q=a%20b&q=second HTTP/1.1\r\nHost: x\r\nContent-Length: 3\r\n\r\nabc"
      "POST /echo HTTP/1.1\r\nHost: x\r\nTransfer-Encoding: chunked\r\nConnection: close\r\n\r\n"
      "2\r\nab\r\n3\r\ncde\r\n0\r\n\r\n";
  std::string raw = testsupport::SendRaw(server.Port(), two);
  EXPECT_NE(raw.find("got 3 q=a b"), std::string::npos) << raw;
  EXPECT_NE(raw.find("got 5 q="), std::string::npos) << raw;
  EXPECT_EQ(handlerCalls.load(), 2);
}

TEST_F(ServerTest, ExpectContinueGetsAnInterimReply) {
  testsupport::TestServer server(router);
  asio::io_context ioc;
  tcp::socket socket(ioc);
  socket.connect({asio::ip::make_address("127.0.0.1"), server.Port()});
  std::string head =
      "POST /echo HTTP/1.1\r\nHost: x\r\nContent-Length: 4\r\nExpect: 100-continue\r\n"
      "Connection: close\r\n\r\n";
  asio::write(socket, asio::buffer(head));
  asio::streambuf interim;
  asio::read_until(socket, interim, "\r\n\r\n");
  std::string first(asio::buffers_begin(interim.data()), asio::buffers_end(interim.data()));
  EXPECT_EQ(first.rfind("HTTP/1.1 100 Continue", 0), 0u) << first;
  asio::write(socket, asio::buffer(std::string("wxyz")));
  boost::system::error_code ec;
  asio::read(socket, interim, ec);
  std::string all(asio::buffers_begin(interim.data()), asio::buffers_end(interim.data()));
  EXPECT_NE(all.find("got 4"), std::string::npos) << all;
}

TEST_F(ServerTest, SlowClientsAreCutOff) {
  http::ServerOptions options;
  options.headerTimeout = 400ms;
  options.bodyTimeout = 400ms;
  testsupport::TestServer server(router, options);

  auto dripped = [&](const std::string& bytes) {
    asio::io_context ioc;
    tcp::socket socket(ioc);
    socket.connect({asio::ip::make_address("127.0.0.1"), server.Port()});
    auto start = std::chrono::steady_clock::now();
    for (char c : bytes) {
      boost::system::error_code ec;
      asio::write(socket, asio::buffer(&c, 1), ec);
      if (ec) break;
      std::this_thread::sleep_for(50ms);
      if (std::chrono::steady_clock::now() - start > 5s) break;
    }
    // The server must have given up long before the drip would have finished.
    char buffer[256];
    boost::system::error_code ec;
    socket.read_some(asio::buffer(buffer), ec);
    return std::chrono::steady_clock::now() - start;
  };
  std::string slowHeader =
      "GET /hello HTTP/1.1\r\nHost: x\r\nX-Pad: " + std::string(200, 'p') + "\r\n\r\n";
  EXPECT_LT(dripped(slowHeader), 3s);
  std::string slowBody =
      "POST /echo HTTP/1.1\r\nHost: x\r\nContent-Length: 200\r\n\r\n" + std::string(200, 'b');
  EXPECT_LT(dripped(slowBody), 3s);
}

TEST_F(ServerTest, IdleKeepAliveConnectionsHoldNoWorker) {
  http::ServerOptions options;
  options.workers = 2;
  testsupport::TestServer server(router, options);

  // 500 clients that each made one request and then keep the connection open.
  asio::io_context ioc;
  std::vector<tcp::socket> idle;
  const std::string request = "GET /hello HTTP/1.1\r\nHost: x\r\n\r\n";
  for (int i = 0; i < 500; ++i) {
    idle.emplace_back(ioc);
    idle.back().connect({asio::ip::make_address("127.0.0.1"), server.Port()});
    asio::write(idle.back(), asio::buffer(request));
    asio::streambuf reply;
    asio::read_until(idle.back(), reply, "Image not found\n");
  }
  // Plus 100 that connected and sent nothing yet.
  for (int i = 0; i < 100; ++i) {
    idle.emplace_back(ioc);
    idle.back().connect({asio::ip::make_address("127.0.0.1"), server.Port()});
  }
  auto start = std::chrono::steady_clock::now();
  auto reply = server.Send("GET", "/hello");
  auto elapsed = std::chrono::steady_clock::now() - start;
  EXPECT_EQ(reply.status, 404);
  EXPECT_LT(elapsed, 1s);
}

TEST_F(ServerTest, FullQueueAnswers503AtOnce) {
  http::ServerOptions options;
  options.workers = 1;
  options.queueLimit = 1;
  testsupport::TestServer server(router, options);
  std::promise<void> release;
  gate = release.get_future().share();
  entered = 0;

  auto first = std::async(std::launch::async, [&] { return server.Send("GET", "/block"); });
  while (entered.load() == 0) std::this_thread::sleep_for(5ms);
  auto second = std::async(std::launch::async, [&] { return server.Send("GET", "/block"); });
  std::this_thread::sleep_for(200ms);  // the second waits in the queue

  auto start = std::chrono::steady_clock::now();
  auto third = server.Send("GET", "/block");
  EXPECT_EQ(third.status, 503);
  EXPECT_LT(std::chrono::steady_clock::now() - start, 1s);

  release.set_value();
  EXPECT_EQ(first.get().body, "done");
  EXPECT_EQ(second.get().body, "done");
  gate = {};
}

TEST_F(ServerTest, ShutdownLetsRequestsInFlightFinish) {
  http::ServerOptions options;
  options.address = "127.0.0.1";
  http::Server server(router, options);
  server.Start();
  unsigned short port = server.Port();
  std::promise<void> release;
  gate = release.get_future().share();
  entered = 0;

  auto inFlight = std::async(std::launch::async, [&] {
    return testsupport::SendRaw(port, "GET /block HTTP/1.1\r\nHost: x\r\n\r\n", 5000);
  });
  while (entered.load() == 0) std::this_thread::sleep_for(5ms);
  auto stopped = std::async(std::launch::async, [&] { server.Shutdown(); });
  std::this_thread::sleep_for(200ms);
  EXPECT_EQ(stopped.wait_for(0ms), std::future_status::timeout);  // still waiting for the request
  release.set_value();
  stopped.get();
  std::string raw = inFlight.get();
  EXPECT_EQ(statusLine(raw), "HTTP/1.1 200 OK");
  EXPECT_NE(raw.find("done"), std::string::npos);
  gate = {};

  // No longer accepting.
  asio::io_context ioc;
  tcp::socket socket(ioc);
  boost::system::error_code ec;
  socket.connect({asio::ip::make_address("127.0.0.1"), port}, ec);
  EXPECT_TRUE(ec);
}

}  // namespace
