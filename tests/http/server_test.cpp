/*
 * Drives running servers over loopback connections and checks their replies, whether connections
 * are kept or closed, the limits on time, size, queue and workers, and the log lines. The
 * fixture's tests share the routes of makeRouter, whose handlers report through the globals
 * handlerCalls and entered. The /block handler also waits on the global gate, so a test sets gate
 * and resets entered before it sends there, and releases the promise before it collects those
 * replies. The log test builds a router of its own.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <boost/asio.hpp>
#include <chrono>
#include <future>
#include <thread>
#include <vector>

#include "backend/logger/logger.h"
#include "tests/support/http.h"
#include "tests/support/log.h"

namespace {

namespace asio = boost::asio;
using tcp = asio::ip::tcp;
using namespace std::chrono_literals;

// Atomic because handlers raise it on the server's threads while the test's thread reads it.
std::atomic<int> handlerCalls{0};

// Puts the size of the body and the decoded q into one line, so a raw exchange shows both. The
// call is counted before the body is read, and so counts even if reading fails.
void echoBody(http::ResponseWriter& w, http::Request& r) {
  ++handlerCalls;
  std::string body = r.ReadBody();
  w.Header().Set("Content-Type", "text/plain");
  w.Write("got " + std::to_string(body.size()) + " q=" + r.Query("q"));
}

// Answers 404 on purpose, as an unmatched route does too. Tests tell the two apart by the body
// text or by handlerCalls.
void hello(http::ResponseWriter& w, http::Request&) {
  ++handlerCalls;
  http::Error(w, 404, "Image not found");
}

// Answers before reading any of the body, as an authorization check does.
void refuseUnread(http::ResponseWriter& w, http::Request&) {
  ++handlerCalls;
  http::Error(w, 403, "Admin access required");
}

// Blocks until released, so tests can hold a worker.
std::shared_future<void> gate;
// Counts the handlers that have started, not the requests sent: a request still in the queue
// doesn't raise it. Tests poll it to learn that a worker is really held.
std::atomic<int> entered{0};
void blocking(http::ResponseWriter& w, http::Request&) {
  ++entered;
  // Waiting on an empty future is undefined, so without a gate the handler answers at once.
  if (gate.valid()) gate.wait();
  w.Write("done");
}

http::Router makeRouter() {
  http::Router router;
  // The limit of 1024 bytes is what the 5000-byte and 2048-byte bodies in the framing test go
  // over.
  router.Handle("POST", "/echo", echoBody, {.bodyLimit = 1024, .streamsBody = true});
  router.Handle("GET", "/hello", hello);
  router.Handle("GET", "/block", blocking);
  // Shares its handler with /hello, which does nothing that waits. That is the condition for this
  // option, since a waiting handler would hold up the connections served by the same thread.
  router.Handle("GET", "/quick", hello, {.runsOnIoThread = true});
  // 64 MiB is above every body the tests send or announce here, 60,000,000 bytes at most, so the
  // refusal comes from the handler's 403 and not from the size.
  router.Handle("POST", "/refuse", refuseUnread, {.bodyLimit = 64 << 20, .streamsBody = true});
  return router;
}

std::string statusLine(const std::string& raw) { return raw.substr(0, raw.find("\r\n")); }

class ServerTest : public ::testing::Test {
 protected:
  // The counter is global and would otherwise carry over from the test before.
  void SetUp() override { handlerCalls = 0; }
  // A member, so it outlives the server that each test makes as a local variable.
  http::Router router = makeRouter();
};

TEST_F(ServerTest, ErrorReplyIsExactPlainText) {
  testsupport::TestServer server(router);
  auto reply = server.Send("GET", "/hello");
  EXPECT_EQ(reply.status, 404);
  EXPECT_EQ(reply.body, "Image not found\n");
  EXPECT_EQ(reply.headers.Get("Content-Type"), "text/plain; charset=utf-8");
  EXPECT_EQ(reply.headers.Get("X-Content-Type-Options"), "nosniff");
  // 15 characters of text and the newline that Error adds.
  EXPECT_EQ(reply.headers.Get("Content-Length"), "16");
}

TEST_F(ServerTest, UnknownRoutesAndMethodsNeverReachAHandler) {
  testsupport::TestServer server(router);
  auto unknown = server.Send("GET", "/nothing/here");
  EXPECT_EQ(unknown.status, 404);
  EXPECT_EQ(unknown.headers.Get("Content-Type"), "text/plain; charset=utf-8");
  auto wrongMethod = server.Send("DELETE", "/hello");
  EXPECT_EQ(wrongMethod.status, 405);
  // Only GET is registered for /hello; HEAD and OPTIONS are added by the router.
  EXPECT_EQ(wrongMethod.headers.Get("Allow"), "GET, HEAD, OPTIONS");
  EXPECT_EQ(handlerCalls.load(), 0);
}

TEST_F(ServerTest, MalformedFramingIsRefused) {
  testsupport::TestServer server(router);
  std::string padded;
  // Each line is 609 bytes, 600 of them spaces, so 14 lines make 8526 and pass 8192 on their own.
  // Counting only names and trimmed values would give a small fraction of that.
  for (int i = 0; i < 14; ++i) padded += "X-Pad:" + std::string(600, ' ') + "v\r\n";
  // The rows with a repeated or mixed length are refused even when the values agree, as in 3 and
  // 3, and in either order. The chunk size 800 is hexadecimal for 2048, twice the limit of /echo.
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
    // Skips the nine characters of "HTTP/1.1 " and takes the three digits. With no reply at all
    // substr throws, which fails the test too.
    EXPECT_EQ(statusLine(raw).substr(9, 3), c.status) << c.name << ": " << statusLine(raw);
  }
}

TEST_F(ServerTest, BodiesQueriesAndKeepAlive) {
  testsupport::TestServer server(router);
  // Two requests in one write, the first framed by its length and the second by chunks of 2 and 3
  // bytes. The server has to find the exact end of the first to read the second.
  std::string two =
      "POST /echo?q=a%20b&q=second HTTP/1.1\r\nHost: x\r\nContent-Length: 3\r\n\r\nabc"
      "POST /echo HTTP/1.1\r\nHost: x\r\nTransfer-Encoding: chunked\r\nConnection: close\r\n\r\n"
      "2\r\nab\r\n3\r\ncde\r\n0\r\n\r\n";
  std::string raw = testsupport::SendRaw(server.Port(), two);
  // Of the two q values the first one is used, with %20 decoded.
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
  // Only the head is sent. The client holds the body back until the interim reply comes, so a
  // server that just waited for the body would leave both sides waiting.
  asio::write(socket, asio::buffer(head));
  asio::streambuf interim;
  // read_until may take in more than the blank line. The same buffer is used for the final read,
  // so bytes that came early aren't lost.
  asio::read_until(socket, interim, "\r\n\r\n");
  std::string first(asio::buffers_begin(interim.data()), asio::buffers_end(interim.data()));
  EXPECT_EQ(first.rfind("HTTP/1.1 100 Continue", 0), 0u) << first;
  asio::write(socket, asio::buffer(std::string("wxyz")));
  boost::system::error_code ec;
  // Reads until the server closes, as the request asked. The end of the stream is reported through
  // ec, where the overload without it would throw.
  asio::read(socket, interim, ec);
  std::string all(asio::buffers_begin(interim.data()), asio::buffers_end(interim.data()));
  EXPECT_NE(all.find("got 4"), std::string::npos) << all;
}

// A client that writes its whole request before it reads gets the reply to a
// body refused unread: a long body is read and dropped while the connection
// closes, a short one read through and the connection kept for the next
// request.
TEST_F(ServerTest, RepliesToUnreadBodiesReachClientsThatAreStillSending) {
  testsupport::TestServer server(router);
  // Asks for the connection to be closed, so that a kept connection also ends after this request
  // and the exchange finishes.
  const std::string next = "GET /hello HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n";
  auto post = [](const std::string& path, size_t size) {
    return "POST " + path + " HTTP/1.1\r\nHost: x\r\nContent-Length: " + std::to_string(size) +
           "\r\n\r\n" + std::string(size, 'b');
  };
  std::string chunked = "POST /refuse HTTP/1.1\r\nHost: x\r\nTransfer-Encoding: chunked\r\n\r\n";
  // 10000 is hexadecimal for 65536, so 32 chunks make 2 MiB.
  for (int i = 0; i < 32; ++i) chunked += "10000\r\n" + std::string(0x10000, 'c') + "\r\n";
  chunked += "0\r\n\r\n";
  struct Case {
    std::string what, request;
    std::vector<std::string> statuses;  // the replies in order
    bool kept;                          // the connection served the next request
  } cases[] = {
      {"2 MB refused unread", post("/refuse", 2'000'000) + next, {"403"}, false},
      {"2 MiB chunked refused unread", chunked + next, {"403"}, false},
      {"10 KB refused unread, then the next request",
       post("/refuse", 10'000) + next,
       {"403", "404"},
       true},
      {"10 KB to no route, then the next request",
       post("/nothing", 10'000) + next,
       {"404", "404"},
       true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    testsupport::RawExchange exchange = testsupport::SendWholeThenRead(server.Port(), c.request);
    EXPECT_TRUE(exchange.written) << "the request went out whole, without a reset";
    EXPECT_TRUE(exchange.closed) << "the server closed the connection in order";
    // Collects the status of each reply by looking for the version text, which none of the bodies
    // contain.
    std::vector<std::string> statuses;
    for (size_t at = exchange.reply.find("HTTP/1.1 "); at != std::string::npos;
         at = exchange.reply.find("HTTP/1.1 ", at + 1)) {
      statuses.push_back(exchange.reply.substr(at + 9, 3));
    }
    // In the kept rows the last 404 is /hello's own answer to the following request. Had the
    // unread body not been consumed, its bytes would have been parsed as that request.
    EXPECT_EQ(statuses, c.statuses) << exchange.reply;
    std::string firstHead = exchange.reply.substr(0, exchange.reply.find("\r\n\r\n"));
    // The first reply must announce what then happens: "Connection: close" is there exactly when
    // the next request is not served.
    EXPECT_EQ(firstHead.find("Connection: close") != std::string::npos, !c.kept) << firstHead;
  }
}

// A client that keeps sending after its refusal does not hold the connection:
// what the server drops while closing is bounded in time and bytes.
TEST_F(ServerTest, DroppingTheRestOfARefusedBodyIsBounded) {
  testsupport::TestServer server(router);
  asio::io_context ioc;
  tcp::socket socket(ioc);
  socket.connect({asio::ip::make_address("127.0.0.1"), server.Port()});
  // The length is under the route's limit, so the request reaches the handler and is refused
  // there.
  std::string head = "POST /refuse HTTP/1.1\r\nHost: x\r\nContent-Length: 60000000\r\n\r\n";
  asio::write(socket, asio::buffer(head));
  const std::string chunk(64 * 1024, 'b');
  auto start = std::chrono::steady_clock::now();
  size_t sent = 0;
  boost::system::error_code ec;
  // Ends when a write fails because the server has closed, or after 10 s if it never does; the
  // first check below tells the two apart.
  while (!ec && std::chrono::steady_clock::now() - start < 10s) {
    sent += asio::write(socket, asio::buffer(chunk), ec);
    std::this_thread::sleep_for(1ms);  // a steady upload, not a flood
  }
  auto cutOff = std::chrono::steady_clock::now() - start;
  EXPECT_TRUE(ec) << "the server never closed the connection";
  EXPECT_LT(cutOff, 4s) << "the server went on reading for too long";
  // The count includes bytes that only got as far as the socket buffers, so the bound is loose:
  // 33,554,432 against the 60,000,000 announced.
  EXPECT_LT(sent, 32u << 20) << "the server read far more than it drops while closing";
}

TEST_F(ServerTest, SlowClientsAreCutOff) {
  http::ServerOptions options;
  options.headerTimeout = 400ms;
  options.bodyTimeout = 400ms;
  testsupport::TestServer server(router, options);

  // Sends one byte every 50 ms and returns how long the connection lasted. It stops at the first
  // failed write or after 5 s, above the 3 s the callers allow, so a server that never gives up
  // fails the check.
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
    // Returns as soon as there is a reply or the connection has ended. Its result does not matter,
    // only the time that has passed.
    socket.read_some(asio::buffer(buffer), ec);
    return std::chrono::steady_clock::now() - start;
  };
  // These 241 bytes would take about 12 s. Each byte comes well within 400 ms of the last, so a
  // limit that started anew with every read would never fire; it has to cover the whole header.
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
  // Holding the sockets here keeps their connections open until the test ends. They are declared
  // after ioc and so are destroyed before it, as they must be.
  std::vector<tcp::socket> idle;
  const std::string request = "GET /hello HTTP/1.1\r\nHost: x\r\n\r\n";
  for (int i = 0; i < 500; ++i) {
    idle.emplace_back(ioc);
    idle.back().connect({asio::ip::make_address("127.0.0.1"), server.Port()});
    asio::write(idle.back(), asio::buffer(request));
    asio::streambuf reply;
    // Reading up to the end of the body makes sure the request is finished and the connection
    // really idle before the next one is opened.
    asio::read_until(idle.back(), reply, "Image not found\n");
  }
  // Plus 100 that connected and sent nothing yet.
  for (int i = 0; i < 100; ++i) {
    idle.emplace_back(ioc);
    idle.back().connect({asio::ip::make_address("127.0.0.1"), server.Port()});
  }
  auto start = std::chrono::steady_clock::now();
  // With two workers and 600 open connections, this would get no answer in time if an idle
  // connection held a worker.
  auto reply = server.Send("GET", "/hello");
  auto elapsed = std::chrono::steady_clock::now() - start;
  EXPECT_EQ(reply.status, 404);
  EXPECT_LT(elapsed, 1s);
}

TEST_F(ServerTest, FullQueueAnswers503AtOnce) {
  http::ServerOptions options;
  // One request runs and one waits, so the third is the first for which there is no room.
  options.workers = 1;
  options.queueLimit = 1;
  testsupport::TestServer server(router, options);
  std::promise<void> release;
  gate = release.get_future().share();
  entered = 0;

  // Sent from another thread, because Send returns only when the reply is there and this one needs
  // the release below.
  auto first = std::async(std::launch::async, [&] { return server.Send("GET", "/block"); });
  while (entered.load() == 0) std::this_thread::sleep_for(5ms);
  auto second = std::async(std::launch::async, [&] { return server.Send("GET", "/block"); });
  // A queued request gives no signal, as entered counts only handlers that have started, so this
  // pause is what lets it arrive.
  std::this_thread::sleep_for(200ms);  // the second waits in the queue

  auto start = std::chrono::steady_clock::now();
  auto third = server.Send("GET", "/block");
  EXPECT_EQ(third.status, 503);
  // The worker is still held here, so a quick 503 can't come from a place that became free.
  EXPECT_LT(std::chrono::steady_clock::now() - start, 1s);

  // A handler that never waits runs without a worker: answered, not shed.
  auto quick = server.Send("GET", "/quick");
  EXPECT_EQ(quick.status, 404) << "a route run on the I/O thread while the queue is full";
  EXPECT_EQ(quick.body, "Image not found\n");

  release.set_value();
  EXPECT_EQ(first.get().body, "done");
  // The queued request was not dropped: it ran once the first had finished.
  EXPECT_EQ(second.get().body, "done");
  // Empties the global, so that a later /block request doesn't use this test's future.
  gate = {};
}

// Handlers share the I/O threads: no more than `workers` run at once, the rest wait
// their turn, and a connection is still read and answered while every slot is held.
TEST_F(ServerTest, AtMostWorkersHandlersRunAtOnce) {
  http::ServerOptions options;
  options.workers = 2;
  testsupport::TestServer server(router, options);
  std::promise<void> release;
  gate = release.get_future().share();
  entered = 0;

  std::vector<std::future<testsupport::Reply>> blocked;
  // Three more requests than there are slots, so some have to wait.
  for (int i = 0; i < 5; ++i) {
    blocked.push_back(std::async(std::launch::async, [&] { return server.Send("GET", "/block"); }));
  }
  while (entered.load() < 2) std::this_thread::sleep_for(5ms);
  // Gives a third handler the time to start if the limit didn't hold.
  std::this_thread::sleep_for(200ms);
  EXPECT_EQ(entered.load(), 2) << "handlers running while two slots are held";
  // Refused before any handler: the router answers on the I/O thread.
  auto unmatched = server.Send("GET", "/nowhere");
  EXPECT_EQ(unmatched.status, 404) << "a connection read while every slot is held";

  release.set_value();
  for (auto& reply : blocked) EXPECT_EQ(reply.get().body, "done") << "a waiting handler ran";
  // All five ran in the end, the three waiting ones after slots became free.
  EXPECT_EQ(entered.load(), 5);
  gate = {};
}

TEST_F(ServerTest, ShutdownLetsRequestsInFlightFinish) {
  http::ServerOptions options;
  options.address = "127.0.0.1";
  // Made directly, without the test helper, because this test calls Shutdown itself and tries the
  // port afterwards.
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
  // Shutdown blocks until the request in flight is done, and that request waits for the release
  // below, so it has to run on another thread.
  auto stopped = std::async(std::launch::async, [&] { server.Shutdown(); });
  std::this_thread::sleep_for(200ms);
  EXPECT_EQ(stopped.wait_for(0ms), std::future_status::timeout);  // still waiting for the request
  release.set_value();
  // Returns only when the server has stopped, so the connection attempt at the end can't come too
  // early.
  stopped.get();
  std::string raw = inFlight.get();
  EXPECT_EQ(statusLine(raw), "HTTP/1.1 200 OK");
  EXPECT_NE(raw.find("done"), std::string::npos);
  gate = {};

  // No longer accepting.
  asio::io_context ioc;
  tcp::socket socket(ioc);
  boost::system::error_code ec;
  // The overload with ec reports the refusal as a value, where the other would throw.
  socket.connect({asio::ip::make_address("127.0.0.1"), port}, ec);
  EXPECT_TRUE(ec);
}

}  // namespace

// What the log shows of a request: its failure lines end with its id, text from the request
// shows no control character, and the access line names the method only as metrics do.
TEST(ServerLogTest, FailureLinesNameTheirRequestAndTheAccessLineANormalisedMethod) {
  http::Router router;
  router.Handle("GET", "/fail", [](http::ResponseWriter&, http::Request& r) {
    // The text passed here has no identifier. The expected line ends with one, so the logger adds
    // it from the request being handled.
    logger::Printf("Failed to scan tag: %s", r.Query("q").c_str());
    http::FailInternal("Failed to list tags: " + r.Query("q"));
  });
  router.Handle("GET", "/throw",
                [](http::ResponseWriter&, http::Request&) { throw std::runtime_error("boom"); });
  http::ServerOptions options;
  options.accessLog = true;
  testsupport::TestServer server(router, options);
  testsupport::CapturedLog log;

  // The query decodes to ESC, "]0;title" and BEL, a sequence that would set a terminal's title if
  // it were printed raw.
  auto failed = server.Send("GET", "/fail?q=%1B%5D0%3Btitle%07", {{"X-Request-Id", "req-fail"}});
  EXPECT_EQ(failed.status, 500);
  auto thrown = server.Send("GET", "/throw");
  EXPECT_EQ(thrown.status, 500);
  std::string thrownId = thrown.headers.Get("X-Request-Id");
  ASSERT_EQ(thrownId.size(), 32u) << "a request id of the server's own";
  struct Method {
    // Method names are case-sensitive, so "get" is as unknown as "BREW" and both are logged as
    // "other". PATCH and DELETE are known methods, though /fail has no route for them. With the
    // two requests before them, these four make the six access lines awaited below.
    std::string sent, logged;
  } methods[] = {{"BREW", "other"}, {"get", "other"}, {"PATCH", "PATCH"}, {"DELETE", "DELETE"}};
  for (const auto& m : methods) {
    std::string raw = testsupport::SendRaw(
        server.Port(), m.sent + " /fail HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n");
    EXPECT_EQ(raw.rfind("HTTP/1.1 405", 0), 0u) << m.sent << ": " << raw;
  }
  // The access line follows its reply: wait for the last one.
  for (int i = 0; i < 200 && log.Count("access ") < 6; ++i) std::this_thread::sleep_for(10ms);

  std::vector<std::string> messages;
  for (const std::string& line : log.Lines()) {
    // sizeof counts the closing zero, so the 1 taken off leaves the 20 characters of the time
    // stamp to skip.
    messages.push_back(line.substr(sizeof "YYYY/MM/DD HH:MM:SS " - 1));
    // Leaves out the newline that ends each line, the one control character that belongs there.
    for (char c : line.substr(0, line.size() - 1)) {
      EXPECT_FALSE(static_cast<unsigned char>(c) < 0x20 || c == 0x7F) << line;
    }
  }
  // Compares whole messages and wants exactly one, so a line logged twice or with anything added
  // fails.
  auto has = [&](const std::string& text) {
    return std::count(messages.begin(), messages.end(), text + "\n") == 1;
  };
  // In a raw string \x1b is four ordinary characters: the log must hold this written form and not
  // the byte itself.
  EXPECT_TRUE(has(R"(Failed to scan tag: \x1b]0;title\x07 request_id=req-fail)"))
      << testing::PrintToString(messages);
  EXPECT_TRUE(has(R"(Failed to list tags: \x1b]0;title\x07 request_id=req-fail)"))
      << testing::PrintToString(messages);
  // An exception that leaves the handler is logged with the method, the path and its text, under
  // the identifier the client received.
  EXPECT_TRUE(has("Failed to handle GET /throw: boom request_id=" + thrownId))
      << testing::PrintToString(messages);
  EXPECT_EQ(log.Count("access method=GET route=/fail status=500 "), 1);
  EXPECT_EQ(log.Count("access method=GET route=/throw status=500 "), 1);
  for (const auto& m : methods) {
    // Two of the four requests share "other", so that line is expected twice and the others once.
    EXPECT_EQ(log.Count("access method=" + m.logged + " route=unmatched status=405 "),
              m.logged == "other" ? 2 : 1)
        << m.sent;
  }
  // The method as sent may not show up in any line, whether an access line or a failure.
  EXPECT_EQ(log.Count("BREW"), 0);
  EXPECT_EQ(log.Count("method=get"), 0);
  // The access line names its request once, as it always did.
  EXPECT_EQ(log.Count("request_id=req-fail"), 3);
  for (const std::string& line : log.Lines()) {
    // The first and last match coincide when the identifier stands once. A line without one passes
    // too, since both searches then give npos.
    size_t first = line.find("request_id="), last = line.rfind("request_id=");
    EXPECT_EQ(first, last) << line;
  }
}
