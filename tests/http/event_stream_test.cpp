// Replies that stay open, over real sockets: what the client reads and when, and how the
// stream ends for each reason.
#include <gtest/gtest.h>

#include <atomic>
#include <boost/asio.hpp>
#include <chrono>
#include <condition_variable>
#include <future>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "backend/http/event_stream.h"
#include "backend/http/stream_channel.h"
#include "tests/support/http.h"
#include "tests/support/log.h"

namespace {

namespace asio = boost::asio;
using tcp = asio::ip::tcp;
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

// The streams the handler opened, in order, for the test to send on after the
// handler returned.
class Opened {
 public:
  // The handler and the test can be on different threads, so mu_ guards streams_ and taken_
  // together, and the notification wakes a test already waiting in Next.
  void Put(std::shared_ptr<http::EventStream> stream) {
    std::lock_guard lock(mu_);
    streams_.push_back(std::move(stream));
    ready_.notify_all();
  }
  // Hands out each stream once, in the order of Put: the first call returns streams_[0] and moves
  // taken_ to 1. The result is a copy of the pointer, so Opened keeps every stream alive until the
  // fixture goes, even after a test drops its own. A timeout gives null, which callers must check
  // before they use the stream.
  std::shared_ptr<http::EventStream> Next(std::chrono::milliseconds timeout = 3000ms) {
    std::unique_lock lock(mu_);
    // The predicate finds a stream that was put before the wait began, and ignores a wakeup that
    // brought none.
    if (!ready_.wait_for(lock, timeout, [&] { return taken_ < streams_.size(); })) return nullptr;
    return streams_[taken_++];
  }

 private:
  std::mutex mu_;
  std::condition_variable ready_;
  std::vector<std::shared_ptr<http::EventStream>> streams_;
  size_t taken_ = 0;
};

// Fulfilled once by the stream's end callback.
struct Ended {
  // The promise is shared because the stream holds the callback and may run it after this object
  // is gone. It must stay declared above future, whose initializer reads it.
  std::shared_ptr<std::promise<void>> promise = std::make_shared<std::promise<void>>();
  std::future<void> future = promise->get_future();
  explicit Ended(http::EventStream& stream) {
    // set_value throws when a promise is already fulfilled, so a callback run twice would not pass
    // unnoticed.
    stream.OnEnd([p = promise] { p->set_value(); });
  }
  // Waiting does not consume the future, so a test may ask again; a timeout of 0ms only looks at
  // whether the end has already happened.
  bool Within(std::chrono::milliseconds timeout) {
    return future.wait_for(timeout) == std::future_status::ready;
  }
};

// A client of one open reply: reads its header, then its chunks one by one,
// each within a time limit.
class StreamClient {
 public:
  explicit StreamClient(unsigned short port, const std::string& method = "GET",
                        std::optional<int> receiveBuffer = std::nullopt) {
    socket_.open(tcp::v4());
    // Set between open and connect, because TCP settles the scale of the receive window during the
    // handshake; a size set later might not limit what the server can send ahead.
    if (receiveBuffer) socket_.set_option(asio::socket_base::receive_buffer_size(*receiveBuffer));
    socket_.connect({asio::ip::make_address("127.0.0.1"), port});
    // The request names no Connection field, and HTTP/1.1 then defaults to a reusable connection,
    // so a close seen by the client is the server's own decision.
    std::string request = method + " /events HTTP/1.1\r\nHost: x\r\n\r\n";
    asio::write(socket_, asio::buffer(request));
  }

  // The reply header, "" when it did not come in time.
  std::string Head(std::chrono::milliseconds timeout = 3000ms) {
    if (!readUntil("\r\n\r\n", Clock::now() + timeout)) return "";
    size_t end = buffer_.find("\r\n\r\n") + 4;
    std::string head = buffer_.substr(0, end);
    // Only the header is removed. Body bytes that came in the same read stay in buffer_, where
    // Chunk looks first.
    buffer_.erase(0, end);
    return head;
  }

  // The next chunk's data, "" for the last chunk; nullopt when none came in
  // time or the connection ended first.
  std::optional<std::string> Chunk(std::chrono::milliseconds timeout = 3000ms) {
    auto deadline = Clock::now() + timeout;
    if (!readUntil("\r\n", deadline)) return std::nullopt;
    size_t lineEnd = buffer_.find("\r\n");
    size_t size = std::stoul(buffer_.substr(0, lineEnd), nullptr, 16);
    // Size line, its CRLF, the data and the closing CRLF. For ": open\n\n" the server sends
    // "8\r\n", so lineEnd is 1 and need is 1 + 2 + 8 + 2 = 13. The last chunk "0\r\n\r\n" gives
    // size 0 and need 5, hence the empty string.
    size_t need = lineEnd + 2 + size + 2;
    while (buffer_.size() < need) {
      // Nothing has been erased yet, so after a timeout the partial chunk is still in buffer_ and
      // a later call can complete it.
      if (!readMore(deadline)) return std::nullopt;
    }
    EXPECT_EQ(buffer_.substr(need - 2, 2), "\r\n") << "a chunk ends with CRLF";
    std::string data = buffer_.substr(lineEnd + 2, size);
    buffer_.erase(0, need);
    return data;
  }

  // Whether the server closed the connection in time, with nothing more sent.
  bool ClosedWithin(std::chrono::milliseconds timeout) {
    auto deadline = Clock::now() + timeout;
    // Keeps reading until the connection ends or time runs out. Whatever arrives is kept in
    // buffer_, so stray bytes after the last chunk make the result false.
    while (!eof_ && readMore(deadline)) {
    }
    return eof_ && buffer_.empty();
  }

  void Close() { socket_.close(); }

 private:
  bool readUntil(const std::string& delimiter, Clock::time_point deadline) {
    while (buffer_.find(delimiter) == std::string::npos) {
      if (!readMore(deadline)) return false;
    }
    return true;
  }

  // A blocking read with a deadline, built from an asynchronous one: the calling thread itself
  // runs ioc_ until the read completes or time is up. False means either; eof_ tells them apart,
  // being set only by a read error, whatever its kind.
  bool readMore(Clock::time_point deadline) {
    if (eof_) return false;
    char bytes[4096];
    bool done = false;
    boost::system::error_code error;
    size_t got = 0;
    socket_.async_read_some(asio::buffer(bytes), [&](boost::system::error_code ec, size_t n) {
      done = true;
      error = ec;
      got = n;
    });
    // An io_context that ran out of work stays stopped, and without the restart run_until would
    // return at once without reading.
    ioc_.restart();
    ioc_.run_until(deadline);
    if (!done) {
      // The pending handler refers to bytes, done, error and got on this stack frame. Cancelling
      // and then running the context until the handler has been called keeps it from writing to
      // them after the return.
      socket_.cancel();
      ioc_.restart();
      ioc_.run();
      return false;
    }
    if (error) {
      eof_ = true;
      return false;
    }
    buffer_.append(bytes, got);
    return true;
  }

  // Declared before socket_, which is built on it and must be destroyed first.
  asio::io_context ioc_;
  tcp::socket socket_{ioc_};
  std::string buffer_;
  bool eof_ = false;
};

class EventStreamTest : public ::testing::Test {
 protected:
  // The fields are set before OpenStream, and the opening comment is sent before Put, so it is
  // queued ahead of anything the test sends once Next has given it the stream.
  EventStreamTest() {
    router.Handle("GET", "/events", [this](http::ResponseWriter& w, http::Request&) {
      w.Header().Set("Content-Type", "text/event-stream");
      w.Header().Set("Cache-Control", "no-cache");
      auto stream = w.OpenStream();
      stream->Send(": open\n\n");
      opened.Put(std::move(stream));
    });
    router.Handle("GET", "/hello", [](http::ResponseWriter& w, http::Request&) { w.Write("hi"); });
  }

  // The stream a client opened, once its header and what the handler sent
  // before it returned came.
  std::shared_ptr<http::EventStream> Open(StreamClient& client) {
    // The header has to be taken off the buffer before the first chunk can be parsed. These are
    // EXPECT checks because the ASSERT forms cannot be used in a function that returns a value.
    EXPECT_NE(client.Head(), "") << "the reply header";
    EXPECT_EQ(client.Chunk(), ": open\n\n") << "what the handler sent before it returned";
    return opened.Next();
  }

  // Declared above router so that it is destroyed after it, as the route's handler refers to it.
  Opened opened;
  http::Router router;
};

TEST_F(EventStreamTest, EventsArriveInOrderAndPromptlyAfterTheHandlerReturned) {
  http::ServerOptions options;
  options.accessLog = true;
  testsupport::TestServer server(router, options);
  testsupport::CapturedLog log;
  StreamClient client(server.Port());

  std::string head = client.Head();
  // rfind with position 0 can match only at the start, so this checks a prefix.
  EXPECT_EQ(head.rfind("HTTP/1.1 200 OK\r\n", 0), 0u) << head;
  for (const char* field : {"Content-Type: text/event-stream\r\n", "Cache-Control: no-cache\r\n",
                            "Transfer-Encoding: chunked\r\n", "Connection: close\r\n"}) {
    EXPECT_NE(head.find(field), std::string::npos) << field << " missing from\n" << head;
  }
  EXPECT_EQ(head.find("Content-Length"), std::string::npos) << head;
  EXPECT_EQ(client.Chunk(), ": open\n\n") << "what the handler sent before it returned";

  auto stream = opened.Next();
  ASSERT_TRUE(stream) << "the handler ran";
  Ended ended(*stream);
  // Counts the data alone, without chunk sizes and CRLFs, to compare with the access line at the
  // end: 8 bytes here, ten events of 21 bytes and ten of 23, 448 in all.
  size_t sent = std::string(": open\n\n").size();
  for (int i = 0; i < 20; ++i) {
    std::string event = "id: " + std::to_string(i) + "\ndata: event " + std::to_string(i) + "\n\n";
    auto start = Clock::now();
    ASSERT_TRUE(stream->Send(event)) << "event " << i;
    sent += event.size();
    EXPECT_EQ(client.Chunk(), event) << "event " << i << " next, whole";
    // Each event is read before the next is sent, so one held back to be joined with a later one
    // would show up here as a delay.
    EXPECT_LT(Clock::now() - start, 500ms) << "event " << i << " waited";
  }
  EXPECT_TRUE(stream->Open());
  EXPECT_FALSE(ended.Within(0ms)) << "ended before anything ended it";

  stream->Close();
  EXPECT_FALSE(stream->Send("data: late\n\n")) << "a send after Close";
  EXPECT_FALSE(stream->Open());
  EXPECT_TRUE(ended.Within(1000ms)) << "OnEnd after Close";
  EXPECT_EQ(client.Chunk(), "") << "the last chunk";
  EXPECT_TRUE(client.ClosedWithin(2000ms)) << "the connection is not reused";

  // The access line may be written after the client has seen the close, so the test polls for it,
  // for about two seconds at most.
  for (int i = 0; i < 200 && log.Count("access ") < 1; ++i) std::this_thread::sleep_for(10ms);
  EXPECT_EQ(log.Count("access method=GET route=/events status=200 "), 1)
      << testing::PrintToString(log.Messages());
  EXPECT_EQ(log.Count(" bytes=" + std::to_string(sent) + " "), 1)
      << "the body bytes of the whole stream: " << testing::PrintToString(log.Messages());
}

TEST_F(EventStreamTest, TheClientClosingEndsTheStream) {
  testsupport::TestServer server(router);
  StreamClient client(server.Port());
  auto stream = Open(client);
  ASSERT_TRUE(stream);
  Ended ended(*stream);
  EXPECT_TRUE(stream->Send("data: one\n\n"));

  client.Close();
  EXPECT_TRUE(ended.Within(2000ms)) << "OnEnd once the client went";
  EXPECT_FALSE(stream->Open());
  EXPECT_FALSE(stream->Send("data: two\n\n")) << "a send to a client that went";
  // A plain local captured by reference, so the callback has to run before OnEnd returns, both for
  // the check and for the reference to be valid.
  bool late = false;
  stream->OnEnd([&] { late = true; });
  EXPECT_TRUE(late) << "a callback given after the end runs at once";

  // The server still serves.
  EXPECT_EQ(server.Send("GET", "/hello").body, "hi");
}

TEST_F(EventStreamTest, ShutdownEndsOpenStreamsCleanlyWithoutWaitingForThem) {
  http::ServerOptions options;
  // Far longer than the limit checked below, so a Shutdown that sat out its grace period for the
  // stream would fail clearly.
  options.shutdownGrace = 10s;
  testsupport::TestServer server(router, options);
  StreamClient client(server.Port());
  auto stream = Open(client);
  ASSERT_TRUE(stream);
  Ended ended(*stream);
  ASSERT_TRUE(stream->Send("data: before\n\n"));

  auto start = Clock::now();
  server.Server().Shutdown();
  EXPECT_LT(Clock::now() - start, 1500ms) << "Shutdown waited for the open stream";
  EXPECT_TRUE(ended.Within(0ms)) << "OnEnd ran before Shutdown returned";
  EXPECT_FALSE(stream->Send("data: after\n\n"));

  EXPECT_EQ(client.Chunk(), "data: before\n\n") << "what was queued still went out";
  EXPECT_EQ(client.Chunk(), "") << "the last chunk: the client sees a clean end";
  EXPECT_TRUE(client.ClosedWithin(1000ms));
}

TEST_F(EventStreamTest, AStreamOutlivesTheRequestAndWriteTimeouts) {
  http::ServerOptions options;
  options.requestTimeout = 200ms;
  options.writeTimeout = 200ms;
  options.idleTimeout = 200ms;
  testsupport::TestServer server(router, options);
  StreamClient client(server.Port());
  auto stream = Open(client);
  ASSERT_TRUE(stream);

  // Every pause of 300 ms is longer than each of the three 200 ms limits, and the four together
  // last 1200 ms, so neither a gap between events nor the stream's total age may end it.
  for (int i = 0; i < 4; ++i) {
    std::this_thread::sleep_for(300ms);
    std::string event = "data: " + std::to_string(i) + "\n\n";
    ASSERT_TRUE(stream->Send(event)) << "the stream ended after " << (i + 1) * 300 << " ms";
    EXPECT_EQ(client.Chunk(), event);
  }
  EXPECT_TRUE(stream->Open());
}

// A client that never reads: its socket buffers fill, then the backlog, and
// the stream ends there instead of holding ever more.
TEST_F(EventStreamTest, AClientThatNeverReadsEndsTheStreamAtTheBacklogBound) {
  testsupport::TestServer server(router);
  StreamClient client(server.Port(), "GET", 64 * 1024);
  ASSERT_NE(client.Head(), "") << "the stream is open; from here the client reads nothing";
  auto stream = opened.Next();
  ASSERT_TRUE(stream);
  Ended ended(*stream);

  const std::string event = "data: " + std::string(16 * 1024, 'x') + "\n\n";
  const size_t ceiling = 64u << 20;  // far beyond the backlog and any socket buffers
  size_t accepted = 0;
  auto start = Clock::now();
  // Only a refused Send is the expected way out. Reaching the ceiling or the ten seconds leaves
  // the stream open and fails the next check. An event is 16,392 bytes, so the ceiling takes 4,095
  // sends.
  while (accepted < ceiling && Clock::now() - start < 10s && stream->Send(event)) {
    accepted += event.size();
    std::this_thread::sleep_for(1ms);  // a steady flow the writer keeps up with while it can
  }
  EXPECT_FALSE(stream->Open()) << "still open after " << accepted << " bytes";
  // The 16 MiB on top allow for what the sockets on both sides take in before the backlog starts
  // to grow.
  EXPECT_LT(accepted, http::kStreamBacklogLimit + (16u << 20))
      << "the stream took far more than its backlog and the socket buffers";
  EXPECT_GE(accepted, http::kStreamBacklogLimit) << "ended before the backlog filled";
  EXPECT_TRUE(ended.Within(1000ms)) << "OnEnd at the backlog bound";
}

// A reply to HEAD is the stream's header alone, and ends it.
TEST_F(EventStreamTest, HeadGetsTheHeaderAndEndsTheStream) {
  testsupport::TestServer server(router);
  StreamClient client(server.Port(), "HEAD");
  std::string head = client.Head();
  EXPECT_EQ(head.rfind("HTTP/1.1 200 OK\r\n", 0), 0u) << head;
  EXPECT_NE(head.find("Content-Type: text/event-stream\r\n"), std::string::npos) << head;
  EXPECT_TRUE(client.ClosedWithin(2000ms)) << "no body after the header of a reply to HEAD";
  // The GET handler also ran for HEAD and put its stream, so there is one to inspect although the
  // client got no chunk.
  auto stream = opened.Next();
  ASSERT_TRUE(stream);
  EXPECT_FALSE(stream->Open());
}

}  // namespace
