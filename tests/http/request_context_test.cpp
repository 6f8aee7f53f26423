// What the server gives each request beyond its bytes: an identifier, a
// deadline that also bounds the wait for a worker, a cancellation that fires
// when the deadline passes or the client leaves, and a strict reading of the
// header section and the body whether or not the handler reads it.
#include <gtest/gtest.h>

#include <atomic>
#include <boost/asio.hpp>
#include <chrono>
#include <condition_variable>
#include <future>
#include <mutex>
#include <regex>
#include <thread>

#include "tests/support/http.h"

namespace {

namespace asio = boost::asio;
using tcp = asio::ip::tcp;
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

// Without a line end, find gives npos and the whole text is returned, so an empty or cut reply
// shows up in the failed comparison.
std::string statusLine(const std::string& raw) { return raw.substr(0, raw.find("\r\n")); }

// Handlers that report what they saw of their request's context.
struct Probe {
  std::atomic<int> calls{0};
  std::mutex mu;
  std::condition_variable cv;
  bool cancelled = false;
  // Written without the mutex, so a test reads it only after the reply to that request has
  // arrived.
  std::string requestId;
  // Must be given a state before anything is sent to /block, since waiting on an empty future is
  // undefined.
  std::shared_future<void> gate;  // /block waits on it

  // Waits until the request's cancellation fires (at most 10 s), then ends the
  // request as a failed statement would.
  void waitForCancel(http::Request& r) {
    ++calls;
    std::unique_lock lock(mu);
    std::stop_callback onStop(r.Ctx().stop, [this] {
      std::lock_guard inner(mu);
      cancelled = true;
      cv.notify_all();
    });
    // Waiting gives up mu, which lets the callback take it on the thread that requests the stop.
    // The outcome is not looked at here: the request fails either way, and sawCancel tells a
    // cancellation from the 10 s running out.
    cv.wait_for(lock, 10s, [&] { return cancelled; });
    http::FailInternal("Failed to wait: context canceled");
  }
  // With 0 ms this only reads the flag under the lock; with a longer time it also waits for a
  // cancellation still to come.
  bool sawCancel(std::chrono::milliseconds within) {
    std::unique_lock lock(mu);
    return cv.wait_for(lock, within, [&] { return cancelled; });
  }
};

// The handlers hold the probe by reference, so it must outlive the router and the server. The
// tests declare the probe first, which destroys it last.
http::Router routerFor(Probe& probe) {
  http::Router router;
  router.Handle("GET", "/id", [&probe](http::ResponseWriter& w, http::Request& r) {
    ++probe.calls;
    probe.requestId = r.Ctx().requestId;
    w.Write("ok");
  });
  router.Handle("GET", "/block", [&probe](http::ResponseWriter& w, http::Request&) {
    ++probe.calls;
    probe.gate.wait();
    w.Write("done");
  });
  router.Handle("GET", "/wait",
                [&probe](http::ResponseWriter&, http::Request& r) { probe.waitForCancel(r); });
  return router;
}

TEST(RequestContextTest, TheRequestIdentifierIsKeptWhenSaneAndMadeOtherwise) {
  Probe probe;
  http::Router router = routerFor(probe);
  testsupport::TestServer server(router);
  const std::regex made("[0-9a-f]{32}");

  auto kept = server.Send("GET", "/id", {{"X-Request-Id", "edge-7f3a:42"}});
  EXPECT_EQ(kept.headers.Get("X-Request-Id"), "edge-7f3a:42");
  EXPECT_EQ(probe.requestId, "edge-7f3a:42") << "the handler sees the same identifier";

  struct Case {
    const char* what;
    std::vector<std::pair<std::string, std::string>> headers;
  } cases[] = {
      {"none sent", {}},
      {"a space inside", {{"X-Request-Id", "two words"}}},
      {"a quote inside", {{"X-Request-Id", "a\"b"}}},
      {"longer than 128", {{"X-Request-Id", std::string(129, 'a')}}},
  };
  for (const auto& c : cases) {
    auto reply = server.Send("GET", "/id", c.headers);
    // regex_match has to cover the whole value, so a missing identifier fails, as does the
    // client's own sent back or one with something added to 32 lower-case hex digits.
    EXPECT_TRUE(std::regex_match(reply.headers.Get("X-Request-Id"), made))
        << c.what << ": " << reply.headers.Get("X-Request-Id");
    // The identifier made by the server must be the same one in the reply and in the handler's
    // context.
    EXPECT_EQ(probe.requestId, reply.headers.Get("X-Request-Id")) << c.what;
  }
  // Refusals carry it too.
  EXPECT_EQ(server.Send("GET", "/nothing", {{"X-Request-Id", "r-1"}}).headers.Get("X-Request-Id"),
            "r-1");
  EXPECT_NE(server.Send("GET", "/id").headers.Get("X-Request-Id"),
            server.Send("GET", "/id").headers.Get("X-Request-Id"))
      << "each request gets its own";
}

TEST(RequestContextTest, ARequestThatWaitedTooLongForAWorkerIsAnswered503AndNeverRun) {
  struct Case {
    const char* what;
    // The shorter of the two limits decides. Each row makes a different one 300 ms and leaves the
    // other far off, so both must lead to the same 503 after about the same time.
    std::chrono::milliseconds requestTimeout, queueTimeout;
  } cases[] = {
      {"the queue wait runs out", 30s, 300ms},
      {"the deadline passes in the queue", 300ms, 10s},
  };
  for (const auto& c : cases) {
    Probe probe;
    std::promise<void> release;
    // Set before the server exists, so that no /block request can find the gate empty.
    probe.gate = release.get_future().share();
    http::Router router = routerFor(probe);
    http::ServerOptions options;
    options.workers = 1;
    options.requestTimeout = c.requestTimeout;
    options.queueTimeout = c.queueTimeout;
    testsupport::TestServer server(router, options);

    // The only worker is held; the next request waits in the queue.
    auto holder = std::async(std::launch::async, [&] { return server.Send("GET", "/block"); });
    while (probe.calls.load() == 0) std::this_thread::sleep_for(5ms);
    auto start = Clock::now();
    auto queued = server.Send("GET", "/id");
    auto waited = Clock::now() - start;

    EXPECT_EQ(queued.status, 503) << c.what;
    EXPECT_EQ(queued.body, "Service Unavailable\n") << c.what;
    EXPECT_EQ(queued.headers.Get("Retry-After"), "1") << c.what;
    // The lower bound leaves 50 ms of slack under the 300 ms limit. The upper one is far below the
    // other limit of either row, and the worker is not released until later, so only the short
    // limit can explain the answer.
    EXPECT_GE(waited, 250ms) << c.what;
    EXPECT_LT(waited, 2s) << c.what << ": answered only when a worker freed up";

    // Released before holder.get(), which would otherwise wait for a handler that cannot finish.
    // In the second row the holder has outlived its 300 ms deadline too and still gets its 200,
    // because /block does not watch for the cancellation.
    release.set_value();
    EXPECT_EQ(holder.get().status, 200) << c.what;
    // Gives a shed request that was wrongly left in the queue time to run on the freed worker. The
    // count must stay at 1, the holder's own call.
    std::this_thread::sleep_for(100ms);
    EXPECT_EQ(probe.calls.load(), 1) << c.what << ": the shed request's handler ran";
    EXPECT_EQ(server.Send("GET", "/id").status, 200) << c.what << ": the worker serves again";
  }
}

TEST(RequestContextTest, TheCancellationFiresAtTheDeadline) {
  Probe probe;
  http::Router router = routerFor(probe);
  http::ServerOptions options;
  options.requestTimeout = 400ms;
  testsupport::TestServer server(router, options);

  auto start = Clock::now();
  auto reply = server.Send("GET", "/wait");
  auto took = Clock::now() - start;
  // No waiting is needed: the reply is here, so the handler has already returned from its wait.
  EXPECT_TRUE(probe.sawCancel(0ms));
  EXPECT_EQ(reply.status, 500) << "the handler's own failure reply still reaches the client";
  // The message given to FailInternal stays out of the body; the client sees only the general
  // text.
  EXPECT_EQ(reply.body, "Internal server error\n");
  // Bounds around the 400 ms deadline. The upper one is well short of the probe's own 10 s, which
  // would also end the request with a 500.
  EXPECT_GE(took, 350ms);
  EXPECT_LT(took, 1400ms);
}

TEST(RequestContextTest, TheCancellationFiresWhenTheClientGoesAway) {
  Probe probe;
  http::Router router = routerFor(probe);
  testsupport::TestServer server(router);  // a 30 s deadline: only the client's leaving cancels

  {
    // The scope closes the socket at its end. Polling the call count first makes sure the handler
    // is already running when the client leaves.
    asio::io_context ioc;
    tcp::socket socket(ioc);
    socket.connect(tcp::endpoint(asio::ip::make_address("127.0.0.1"), server.Port()));
    asio::write(socket, asio::buffer(std::string("GET /wait HTTP/1.1\r\nHost: x\r\n\r\n")));
    while (probe.calls.load() == 0) std::this_thread::sleep_for(5ms);
  }  // closed
  // 2 s is less than the 10 s after which the handler stops waiting by itself.
  EXPECT_TRUE(probe.sawCancel(2s)) << "the handler was not told that its client left";
}

TEST(RequestContextTest, AKeptAliveConnectionServesRequestsOneAfterAnother) {
  // The read that watches for a leaving client must hand pipelined bytes on.
  Probe probe;
  http::Router router = routerFor(probe);
  testsupport::TestServer server(router);
  // Three requests go out in one write, so the later two may reach the server while the first is
  // being handled. The third asks for the connection to be closed, which ends the exchange.
  std::string raw =
      testsupport::SendRaw(server.Port(),
                           "GET /id HTTP/1.1\r\nHost: x\r\n\r\nGET /id HTTP/1.1\r\nHost: x\r\n\r\n"
                           "GET /id HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n");
  size_t answers = 0;
  for (size_t at = raw.find("HTTP/1.1 200"); at != std::string::npos;
       at = raw.find("HTTP/1.1 200", at + 1))
    ++answers;
  EXPECT_EQ(answers, 3u) << raw;
  EXPECT_EQ(probe.calls.load(), 3);
}

TEST(RequestContextTest, TheHeaderBoundCoversTheWholeSection) {
  Probe probe;
  http::Router router = routerFor(probe);
  testsupport::TestServer server(router);
  std::string many = "GET /id HTTP/1.1\r\nHost: x\r\n";
  // Each line takes 59 bytes: 13 of name, 2 of separator, 42 of value and 2 of line end. 160 of
  // them with the request line, Host and the blank line make 9469 bytes, though no single field is
  // large.
  for (int i = 0; i < 160; ++i)
    many += "X-Filler-" + std::to_string(1000 + i) + ": " + std::string(42, 'v') + "\r\n";
  many += "\r\n";
  ASSERT_GT(many.size(), 9000u);
  EXPECT_EQ(statusLine(testsupport::SendRaw(server.Port(), many)),
            "HTTP/1.1 431 Request Header Fields Too Large");

  std::string fits = "GET /id HTTP/1.1\r\nHost: x\r\nConnection: close\r\n";
  // 100 such lines make a head of 5948 bytes, which has to pass.
  for (int i = 0; i < 100; ++i)
    fits += "X-Filler-" + std::to_string(1000 + i) + ": " + std::string(42, 'v') + "\r\n";
  fits += "\r\n";
  ASSERT_LT(fits.size(), 8000u);
  EXPECT_EQ(statusLine(testsupport::SendRaw(server.Port(), fits)), "HTTP/1.1 200 OK");
  // Only the head that fits reached the handler; the refused one was never dispatched.
  EXPECT_EQ(probe.calls.load(), 1);
}

TEST(RequestContextTest, ABodyIsFramedAndBoundedEvenWhenTheRouteReadsNone) {
  Probe probe;
  http::Router router = routerFor(probe);
  testsupport::TestServer server(router);
  const std::string head = "GET /id HTTP/1.1\r\nHost: x\r\nTransfer-Encoding: chunked\r\n\r\n";
  // In the row whose data is longer than its size, the parser takes "he" as the 2 bytes announced
  // and then finds "ll" where the line end belongs. In the last row 1e8480 is 2,000,000 in
  // hexadecimal, of which only 1,048,586 bytes are sent.
  struct Case {
    const char* what;
    std::string request;
    std::string status;
  } cases[] = {
      {"chunk size not hexadecimal", head + "zz\r\nhello\r\n0\r\n\r\n", "HTTP/1.1 400 Bad Request"},
      {"negative chunk size", head + "-5\r\nhello\r\n0\r\n\r\n", "HTTP/1.1 400 Bad Request"},
      {"chunk size beyond 64 bits", head + "1ffffffffffffffff0\r\nhello\r\n0\r\n\r\n",
       "HTTP/1.1 400 Bad Request"},
      {"chunk data longer than its size", head + "2\r\nhello\r\n0\r\n\r\n",
       "HTTP/1.1 400 Bad Request"},
      // Refused as soon as the limit is known to be passed; the rest is never sent here, so
      // that the reply is not lost to a reset.
      {"2 MB announced by its length",
       "GET /id HTTP/1.1\r\nHost: x\r\nContent-Length: 2000000\r\n\r\n",
       "HTTP/1.1 413 Payload Too Large"},
      {"a 2 MB chunk", head + "1e8480\r\n" + std::string((1 << 20) + 10, 'x'),
       "HTTP/1.1 413 Payload Too Large"},
  };
  for (const auto& c : cases) {
    std::string raw = testsupport::SendRaw(server.Port(), c.request, 3000);
    EXPECT_EQ(statusLine(raw), c.status) << c.what;
    // After a body that was refused the start of a next request can't be relied on, so the reply
    // must announce that the connection ends.
    EXPECT_NE(raw.find("Connection: close"), std::string::npos) << c.what << ": " << raw;
  }
  // Checked before the valid request below, which does reach the handler and raises the count.
  EXPECT_EQ(probe.calls.load(), 0) << "no handler runs for a body that can't be read";

  // A well-formed chunked body to the same route passes, so the refusals above come from the
  // framing or the size and not from a body being there.
  std::string good =
      testsupport::SendRaw(server.Port(),
                           "GET /id HTTP/1.1\r\nHost: x\r\nTransfer-Encoding: chunked\r\n"
                           "Connection: close\r\n\r\n5\r\nhello\r\n0\r\n\r\n");
  EXPECT_EQ(statusLine(good), "HTTP/1.1 200 OK");
}

}  // namespace
