#include "backend/http/server.h"

#include <algorithm>
#include <atomic>
#include <boost/asio.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <future>
#include <mutex>
#include <stop_token>
#include <thread>
#include <unordered_map>
#include <vector>

#include "backend/http/accept_backoff.h"
#include "backend/http/request_head.h"
#include "backend/http/request_id.h"
#include "backend/http/worker_pool.h"
#include "backend/logger/logger.h"

namespace http {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace bhttp = boost::beast::http;
using tcp = asio::ip::tcp;

class Session;

class Server::Impl {
 public:
  Impl(const Router& router, ServerOptions options)
      : router(router), options(std::move(options)), acceptor(ioc), acceptRetry(ioc) {}

  void start();
  void accept();
  void shutdown();

  void registerSession(Session* s, std::weak_ptr<Session> weak) {
    openConnections.fetch_add(1);
    std::lock_guard lock(sessionsMu);
    sessions[s] = std::move(weak);
  }
  void unregisterSession(Session* s) {
    {
      std::lock_guard lock(sessionsMu);
      sessions.erase(s);
    }
    connectionClosed();
  }
  void requestStarted() {
    inFlight.fetch_add(1);
    options.metrics->Started();
  }
  void requestFinished() {
    options.metrics->Finished();
    if (inFlight.fetch_sub(1) == 1) {
      std::lock_guard lock(idleMu);
      idleCv.notify_all();
    }
  }

  const Router& router;
  ServerOptions options;
  asio::io_context ioc;
  tcp::acceptor acceptor;
  asio::steady_timer acceptRetry;
  std::atomic<size_t> openConnections{0};
  std::atomic<bool> acceptPaused{false};  // at maxConnections, until one closes
  IntervalLog outOfDescriptorsLog{kAcceptLogInterval};
  IntervalLog atCapacityLog{kAcceptLogInterval};
  std::unique_ptr<WorkerPool> workers;
  std::vector<std::thread> ioThreads;
  std::atomic<bool> stopping{false};
  std::atomic<int> inFlight{0};
  std::mutex idleMu;
  std::condition_variable idleCv;
  std::mutex sessionsMu;
  std::unordered_map<Session*, std::weak_ptr<Session>> sessions;
  std::optional<asio::executor_work_guard<asio::io_context::executor_type>> work;

 private:
  bool roomForAnotherConnection();
  void connectionClosed();
  void waitForDescriptors(const beast::error_code& ec);
};

// One connection: reads requests one after another, hands each to a worker,
// writes the reply, and reads the next one when the connection is kept alive.
//
// Each request gets a context: its deadline (requestTimeout from the end of
// its header), a cancellation that fires when the deadline passes or the
// client goes away, and an identifier. Everything below runs on the
// connection's strand except the handler, which runs on a worker.
class Session : public std::enable_shared_from_this<Session> {
 public:
  Session(tcp::socket socket, Server::Impl& server)
      : stream_(std::move(socket)),
        server_(server),
        deadlineTimer_(stream_.get_executor()),
        queueTimer_(stream_.get_executor()) {}
  ~Session() { server_.unregisterSession(this); }

  void Start() {
    server_.registerSession(this, weak_from_this());
    asio::dispatch(stream_.get_executor(), [self = shared_from_this()] { self->waitForRequest(); });
  }

  // Closes the connection if it is between requests (shutdown).
  void CloseIfIdle() {
    asio::post(stream_.get_executor(), [self = shared_from_this()] {
      if (!self->busy_) self->close();
    });
  }

  // Called from a worker thread: reads body bytes through the I/O thread.
  size_t ReadBody(char* buffer, size_t size, size_t limit);

 private:
  // Where a dispatched request stands; the worker and the queue timer race
  // for it, and whoever moves it out of Queued answers it.
  enum State : int { Queued, Running, Shed };

  void waitForRequest();
  void readHeader();
  void onHeader(beast::error_code ec, size_t headBytes);
  void readWholeBody(const Match& match);
  void dispatchRequest(Match match, std::unique_ptr<BodySource> body);
  void runHandler(const Match& match, Request& request,
                  const std::shared_ptr<std::atomic<int>>& state);
  void shed(ShedReason reason);
  void watchForDisconnect();
  void onWatch(beast::error_code ec, size_t n);
  void respond(std::shared_ptr<ResponseWriter> w);
  void refuse(int status, std::string_view message);
  void finishRequest();
  void replied(bool sent);
  void logAccess(std::chrono::nanoseconds took);
  bool canReadThroughBody() const;
  void readThroughBody();
  void endConnection();
  void lingerThenClose();
  void discardUntilQuiet();
  void close();

  beast::tcp_stream stream_;
  Server::Impl& server_;
  beast::flat_buffer buffer_;
  std::optional<bhttp::request_parser<bhttp::empty_body>> header_;
  std::optional<bhttp::request_parser<bhttp::string_body>> whole_;     // body read up front
  std::optional<bhttp::request_parser<bhttp::buffer_body>> streamed_;  // body read by the handler
  std::shared_ptr<bhttp::response<bhttp::string_body>> reply_;
  asio::steady_timer deadlineTimer_;
  asio::steady_timer queueTimer_;
  std::shared_ptr<std::stop_source> cancel_;
  context::Clock::time_point deadline_;
  std::string requestId_;
  // For the access log line.
  context::Clock::time_point headerDone_;
  std::string method_;
  std::string routePattern_;
  CorsRequest cors_;
  bool busy_ = false;     // a request is being read or handled
  bool active_ = false;   // a request was dispatched and is not answered yet
  bool bodyDone_ = true;  // the request's body has been read to its end
  bool keepAliveAsked_ = false;
  bool bodyStarted_ = false;  // the first streamed body read has happened
  bool watching_ = false;     // a read that notices a client going away is pending
  bool resumeAfterWatch_ = false;
  bool closeAfterReply_ = false;
  bool expectsContinue_ = false;  // the client waits for "100 Continue" before its body
  bool closed_ = false;
  size_t lingered_ = 0;    // bytes dropped while closing
  std::string discarded_;  // where the rest of an unneeded body is read to
};

namespace {

// A reply sent before the request's body was read to its end, on a connection
// that then closes: the server goes on reading and dropping what the client
// still sends, for this long and up to this much, so that a client that
// writes its whole body before it reads gets the reply rather than a reset
// (the lingering close of RFC 9112, 9.6). What is left unread when the server
// closes resets the connection, and the socket buffers on both sides absorb
// only part of a body: with 1 MiB here, half the 2 MB uploads written whole
// before reading were reset on loopback.
constexpr std::chrono::seconds kLingerTime{2};
constexpr size_t kLingerBytes = 4 * 1024 * 1024;
// An unread rest of a body up to this size is read through after the reply
// instead, and the connection kept.
constexpr std::uint64_t kReadThroughLimit = 64 * 1024;
constexpr size_t kDiscardChunk = 16 * 1024;

// A Content-Length over the limit: refused before a byte of the body is read.
template <typename Parser>
bool announcesMoreThan(const Parser& parser, size_t limit) {
  auto length = parser.content_length();
  return length && *length > limit;
}

// The interim reply a client that sent "Expect: 100-continue" waits for before
// its body; the error of the write, if it failed.
beast::error_code sendContinueIfAsked(tcp::socket& socket, const bhttp::request_header<>& header) {
  beast::error_code ec;
  if (!bhttp::token_list(header[bhttp::field::expect]).exists("100-continue")) return ec;
  bhttp::response<bhttp::empty_body> cont{bhttp::status::continue_, 11};
  bhttp::write(socket, cont, ec);  // a few bytes; the socket is writable
  return ec;
}

bool isDisconnect(const beast::error_code& ec) {
  return ec == beast::error::timeout || ec == bhttp::error::end_of_stream ||
         ec == asio::error::eof || ec == asio::error::connection_reset ||
         ec == asio::error::operation_aborted || ec == bhttp::error::partial_message;
}

class SessionBody : public BodySource {
 public:
  SessionBody(std::shared_ptr<Session> session, size_t limit)
      : session_(std::move(session)), limit_(limit) {}
  size_t Read(char* buffer, size_t size) override {
    return session_->ReadBody(buffer, size, limit_);
  }

 private:
  std::shared_ptr<Session> session_;
  size_t limit_;
};

std::string text(boost::beast::string_view v) { return std::string(v.data(), v.size()); }

}  // namespace

void Session::waitForRequest() {
  busy_ = false;
  if (server_.stopping) return close();
  if (buffer_.size() > 0) return readHeader();
  // Waiting for the next request holds no worker and has its own deadline.
  stream_.expires_after(server_.options.idleTimeout);
  stream_.async_read_some(buffer_.prepare(4096),
                          [self = shared_from_this()](beast::error_code ec, size_t n) {
                            if (ec) return self->close();
                            self->buffer_.commit(n);
                            self->readHeader();
                          });
}

void Session::readHeader() {
  busy_ = true;
  bodyStarted_ = false;
  bodyDone_ = true;
  keepAliveAsked_ = false;
  closeAfterReply_ = false;
  expectsContinue_ = false;
  requestId_.clear();
  method_ = "-";
  routePattern_ = "-";
  cors_ = {};
  headerDone_ = context::Clock::now();
  whole_.reset();
  streamed_.reset();
  header_.emplace();
  LimitHead(*header_, server_.options.headerLimit);
  stream_.expires_after(server_.options.headerTimeout);
  bhttp::async_read_header(stream_, buffer_, *header_,
                           [self = shared_from_this()](beast::error_code ec, size_t headBytes) {
                             self->onHeader(ec, headBytes);
                           });
}

void Session::onHeader(beast::error_code ec, size_t headBytes) {
  if (ec == bhttp::error::header_limit) return refuse(431, "Request Header Fields Too Large");
  if (isDisconnect(ec)) return close();
  if (ec) return refuse(400, "Bad Request");
  const auto& header = header_->get();
  auto headerDone = context::Clock::now();
  headerDone_ = headerDone;
  method_ = text(header.method_string());
  requestId_ = RequestIDFrom(text(header["X-Request-Id"]));
  keepAliveAsked_ = header.keep_alive();
  expectsContinue_ = bhttp::token_list(header[bhttp::field::expect]).exists("100-continue");
  cors_ = {text(header[bhttp::field::origin]),
           method_ == "OPTIONS" && header.count(bhttp::field::access_control_request_method)};
  bodyDone_ = header_->is_done();
  if (HeadTooLarge(headBytes, server_.options.headerLimit)) {
    return refuse(431, "Request Header Fields Too Large");
  }
  if (!UnambiguousFraming(header)) return refuse(400, "Bad Request");

  std::string target = text(header.target());
  Match match =
      server_.router.Find(text(header.method_string()), target.substr(0, target.find('?')));
  if (!match.route) {
    routePattern_ = "unmatched";
    auto w = std::make_shared<ResponseWriter>();
    Router::Answer(match, *w);
    return respond(w);
  }
  routePattern_ = match.route->pattern;
  const RouteOptions& route = match.route->options;
  // A streamed body arrives while the handler runs, so its time to arrive is
  // added; any other body must be in before the deadline.
  deadline_ = headerDone + server_.options.requestTimeout +
              (route.streamsBody ? server_.options.bodyTimeout : std::chrono::milliseconds(0));
  if (route.streamsBody) {
    // Bounded as it is read: the handler's own checks come first.
    streamed_.emplace(std::move(*header_));
    auto body = std::make_unique<SessionBody>(shared_from_this(), route.bodyLimit);
    return dispatchRequest(std::move(match), std::move(body));
  }
  readWholeBody(match);
}

// A body the route does not stream is read, framed and bounded here, so that a
// malformed or oversized one is refused whether or not the handler reads it.
void Session::readWholeBody(const Match& match) {
  if (announcesMoreThan(*header_, match.route->options.bodyLimit)) {
    return refuse(413, "Request body too large");
  }
  whole_.emplace(std::move(*header_));
  whole_->body_limit(match.route->options.bodyLimit);
  if (whole_->is_done()) return dispatchRequest(match, StringBody(""));
  if (sendContinueIfAsked(stream_.socket(), whole_->get())) return close();
  stream_.expires_at(std::min(context::Clock::now() + server_.options.bodyTimeout, deadline_));
  bodyDone_ = false;
  bhttp::async_read(
      stream_, buffer_, *whole_, [self = shared_from_this(), match](beast::error_code ec, size_t) {
        if (ec == bhttp::error::body_limit) {
          return self->refuse(413, "Request body too large");
        }
        if (isDisconnect(ec)) return self->close();
        if (ec) return self->refuse(400, "Bad Request");
        self->bodyDone_ = true;
        self->dispatchRequest(match, StringBody(std::move(self->whole_->get().body())));
      });
}

void Session::dispatchRequest(Match match, std::unique_ptr<BodySource> body) {
  const bhttp::request_header<>& message =
      whole_ ? static_cast<const bhttp::request_header<>&>(whole_->get()) : streamed_->get();
  Headers headers;
  for (const auto& field : message) headers.Add(text(field.name_string()), text(field.value()));
  auto request = std::make_shared<Request>(text(message.method_string()), text(message.target()),
                                           std::move(headers), std::move(body));
  cancel_ = std::make_shared<std::stop_source>();
  request->Ctx().deadline = deadline_;
  request->Ctx().stop = cancel_->get_token();
  request->Ctx().requestId = requestId_;
  active_ = true;

  deadlineTimer_.expires_at(deadline_);
  deadlineTimer_.async_wait([cancel = cancel_](beast::error_code ec) {
    if (!ec) cancel->request_stop();
  });
  if (bodyDone_) watchForDisconnect();

  auto state = std::make_shared<std::atomic<int>>(Queued);
  server_.requestStarted();
  bool queued = server_.workers->TrySubmit([self = shared_from_this(), request, match, state] {
    self->runHandler(match, *request, state);
  });
  if (!queued) {
    state->store(Shed);
    closeAfterReply_ = true;
    return shed(ShedReason::QueueFull);
  }
  auto queueEnd = context::Clock::now() + server_.options.queueTimeout;
  auto reason = queueEnd < deadline_ ? ShedReason::QueueWait : ShedReason::Deadline;
  queueTimer_.expires_at(std::min(queueEnd, deadline_));
  queueTimer_.async_wait([self = shared_from_this(), state, reason](beast::error_code ec) {
    int queuedState = Queued;
    if (!ec && state->compare_exchange_strong(queuedState, Shed)) self->shed(reason);
  });
}

// On a worker.
void Session::runHandler(const Match& match, Request& request,
                         const std::shared_ptr<std::atomic<int>>& state) {
  int queuedState = Queued;
  if (!state->compare_exchange_strong(queuedState, Running)) return;  // already answered
  if (request.Ctx().Done()) {
    return asio::post(stream_.get_executor(),
                      [self = shared_from_this()] { self->shed(ShedReason::Deadline); });
  }
  auto w = std::make_shared<ResponseWriter>();
  // Whatever the handler, and the failure it ends with, logs names its request.
  logger::RequestScope logged(request.Ctx().requestId);
  try {
    server_.router.Serve(match, *w, request);
  } catch (const StatusError& e) {
    if (!e.logLine.empty()) logger::Printf("%s", e.logLine.c_str());
    Error(*w, e.status, e.what());
  } catch (const BodyTooLarge&) {
    Error(*w, 413, "Request body too large");
  } catch (const std::exception& e) {
    logger::Printf("Failed to handle %s %s: %s", request.Method().c_str(), request.Path().c_str(),
                   e.what());
    Error(*w, 500, kInternalServerError);
  }
  asio::post(stream_.get_executor(), [self = shared_from_this(), w] { self->respond(w); });
}

// A request that waited too long for a worker, or whose time ran out before
// its handler could start, is answered without running it; one whose client
// has gone is not answered at all.
void Session::shed(ShedReason reason) {
  if (cancel_ && cancel_->stop_requested() && context::Clock::now() < deadline_) {
    finishRequest();
    return close();
  }
  server_.options.metrics->Shed(reason);
  auto w = std::make_shared<ResponseWriter>();
  w->Header().Set("Retry-After", "1");
  Error(*w, 503, "Service Unavailable");
  respond(w);
}

// While the handler runs, a read on the idle socket tells whether the client
// is still there: end of stream or a reset cancels the request. Bytes that
// arrive meanwhile belong to the next request and are kept.
void Session::watchForDisconnect() {
  if (watching_ || closed_) return;
  watching_ = true;
  stream_.socket().async_read_some(
      buffer_.prepare(4096),
      [self = shared_from_this()](beast::error_code ec, size_t n) { self->onWatch(ec, n); });
}

void Session::onWatch(beast::error_code ec, size_t n) {
  watching_ = false;
  if (!ec) buffer_.commit(n);
  if (active_) {
    if (ec && ec != asio::error::operation_aborted) {
      cancel_->request_stop();
      close();
    }
    return;
  }
  if (ec && ec != asio::error::operation_aborted) return close();
  if (resumeAfterWatch_) {
    resumeAfterWatch_ = false;
    waitForRequest();
  }
}

size_t Session::ReadBody(char* buffer, size_t size, size_t limit) {
  if (size == 0) return 0;
  auto done = std::make_shared<std::promise<size_t>>();
  auto result = done->get_future();
  asio::post(stream_.get_executor(), [self = shared_from_this(), buffer, size, limit, done] {
    if (self->closed_)
      return done->set_exception(std::make_exception_ptr(BodyReadError("connection closed")));
    auto& parser = *self->streamed_;
    if (parser.is_done()) return done->set_value(0);
    if (!self->bodyStarted_) {
      self->bodyStarted_ = true;
      self->bodyDone_ = false;
      if (announcesMoreThan(parser, limit)) {
        self->closeAfterReply_ = true;
        return done->set_exception(std::make_exception_ptr(BodyTooLarge()));
      }
      parser.body_limit(limit);
      self->stream_.expires_after(self->server_.options.bodyTimeout);
      if (auto ec = sendContinueIfAsked(self->stream_.socket(), parser.get())) {
        self->closeAfterReply_ = true;
        return done->set_exception(std::make_exception_ptr(BodyReadError(ec.message())));
      }
    }
    parser.get().body().data = buffer;
    parser.get().body().size = size;
    parser.get().body().more = true;
    bhttp::async_read(
        self->stream_, self->buffer_, parser, [self, size, done](beast::error_code ec, size_t) {
          if (ec == bhttp::error::need_buffer) ec = {};
          if (ec == bhttp::error::body_limit) {
            self->closeAfterReply_ = true;
            return done->set_exception(std::make_exception_ptr(BodyTooLarge()));
          }
          if (ec) {
            self->closeAfterReply_ = true;
            return done->set_exception(std::make_exception_ptr(BodyReadError(ec.message())));
          }
          if (self->streamed_->is_done()) {
            self->bodyDone_ = true;
            self->watchForDisconnect();
          }
          done->set_value(size - self->streamed_->get().body().size);
        });
  });
  return result.get();
}

void Session::refuse(int status, std::string_view message) {
  closeAfterReply_ = true;
  auto w = std::make_shared<ResponseWriter>();
  Error(*w, status, message);
  respond(w);
}

void Session::finishRequest() {
  if (!active_) return;
  active_ = false;
  deadlineTimer_.cancel();
  queueTimer_.cancel();
  server_.requestFinished();
}

void Session::respond(std::shared_ptr<ResponseWriter> w) {
  finishRequest();
  if (closed_) return;
  bool readThrough = !bodyDone_ && canReadThroughBody();
  bool keepAlive =
      keepAliveAsked_ && (bodyDone_ || readThrough) && !closeAfterReply_ && !server_.stopping;

  AddCorsHeaders(server_.options.cors, cors_, *w);
  reply_ = std::make_shared<bhttp::response<bhttp::string_body>>();
  reply_->version(11);
  reply_->result(static_cast<unsigned>(w->Status()));
  for (const auto& [name, value] : w->Header().All()) {
    reply_->insert(boost::beast::string_view(name.data(), name.size()),
                   boost::beast::string_view(value.data(), value.size()));
  }
  if (!requestId_.empty()) reply_->set("X-Request-Id", requestId_);
  int status = w->Status();
  if (status != 204 && status != 304 && !(status >= 100 && status < 200)) {
    reply_->body() = w->Body();
    reply_->prepare_payload();
    // A reply to HEAD announces the length of the body it leaves out.
    if (method_ == "HEAD") reply_->body().clear();
  }
  reply_->keep_alive(keepAlive);
  stream_.expires_after(server_.options.writeTimeout);
  bhttp::async_write(stream_, *reply_,
                     [self = shared_from_this(), keepAlive](beast::error_code ec, size_t) {
                       self->replied(!ec);
                       self->reply_.reset();
                       if (ec) return self->close();
                       if (!keepAlive) return self->endConnection();
                       if (!self->bodyDone_) return self->readThroughBody();
                       if (!self->watching_) return self->waitForRequest();
                       // The watch read is still pending: stop it, then go on.
                       self->resumeAfterWatch_ = true;
                       beast::error_code ignored;
                       self->stream_.socket().cancel(ignored);
                     });
}

// Every reply is counted; one that went out is logged.
void Session::replied(bool sent) {
  auto took = context::Clock::now() - headerDone_;
  server_.options.metrics->Replied(method_, routePattern_, reply_->result_int(), took);
  if (sent && server_.options.accessLog) logAccess(took);
}

// The method as metrics name it, the route's pattern rather than the path, so
// neither a client's texts nor identifiers reach the log.
void Session::logAccess(std::chrono::nanoseconds took) {
  logger::Printf("access method=%s route=%s status=%u duration_ms=%.1f bytes=%zu request_id=%s",
                 std::string(MethodLabel(method_)).c_str(), routePattern_.c_str(),
                 reply_->result_int(), std::chrono::duration<double, std::milli>(took).count(),
                 reply_->body().size(), requestId_.empty() ? "-" : requestId_.c_str());
}

// Whether the unread rest of the body is announced and short enough to read
// through after the reply. A client that waits for "100 Continue" and did not
// get it may never send its body.
bool Session::canReadThroughBody() const {
  if (closeAfterReply_ || whole_ || (expectsContinue_ && !bodyStarted_)) return false;
  const bhttp::basic_parser<true>& parser =
      streamed_ ? static_cast<const bhttp::basic_parser<true>&>(*streamed_) : *header_;
  auto remaining = parser.content_length_remaining();
  return remaining && *remaining <= kReadThroughLimit;
}

// Reads and drops the rest of a body the reply did not need, then serves the
// next request on the connection.
void Session::readThroughBody() {
  if (!streamed_) streamed_.emplace(std::move(*header_));  // a body no route wanted
  auto& parser = *streamed_;
  if (parser.is_done()) {
    bodyDone_ = true;
    return waitForRequest();
  }
  discarded_.resize(kDiscardChunk);
  parser.get().body().data = discarded_.data();
  parser.get().body().size = discarded_.size();
  parser.get().body().more = true;
  stream_.expires_after(kLingerTime);
  bhttp::async_read(stream_, buffer_, parser,
                    [self = shared_from_this()](beast::error_code ec, size_t) {
                      if (ec == bhttp::error::need_buffer) ec = {};
                      if (ec) return self->close();
                      self->readThroughBody();
                    });
}

// After the last reply on a connection: a request read to its end needs no
// more, and a pending watch read means it was.
void Session::endConnection() {
  if ((bodyDone_ && !closeAfterReply_) || watching_) return close();
  lingerThenClose();
}

// Half-closes, then drops what the client still sends until it closes its
// side, kLingerBytes arrived or kLingerTime passed: closing with bytes unread
// resets the connection, and the reset can destroy the reply before the
// client reads it.
void Session::lingerThenClose() {
  if (closed_) return;
  beast::error_code ec;
  stream_.socket().shutdown(tcp::socket::shutdown_send, ec);
  if (ec) return close();
  lingered_ = buffer_.size();
  buffer_.clear();
  stream_.expires_after(kLingerTime);
  discardUntilQuiet();
}

void Session::discardUntilQuiet() {
  if (lingered_ >= kLingerBytes) return close();
  stream_.async_read_some(buffer_.prepare(kDiscardChunk),
                          [self = shared_from_this()](beast::error_code ec, size_t n) {
                            if (ec) return self->close();
                            self->lingered_ += n;  // read, never committed
                            self->discardUntilQuiet();
                          });
}

void Session::close() {
  if (closed_) return;
  closed_ = true;
  beast::error_code ec;
  stream_.socket().shutdown(tcp::socket::shutdown_both, ec);
  stream_.close();
}

void Server::Impl::start() {
  tcp::endpoint endpoint(asio::ip::make_address(options.address), options.port);
  acceptor.open(endpoint.protocol());
  acceptor.set_option(asio::socket_base::reuse_address(true));
  acceptor.bind(endpoint);
  acceptor.listen(asio::socket_base::max_listen_connections);
  workers = std::make_unique<WorkerPool>(options.workers, options.queueLimit);
  work.emplace(ioc.get_executor());
  accept();
  for (int i = 0; i < std::max(1, options.ioThreads); ++i) {
    ioThreads.emplace_back([this] { ioc.run(); });
  }
}

void Server::Impl::accept() {
  if (!roomForAnotherConnection()) return;
  acceptor.async_accept(asio::make_strand(ioc), [this](beast::error_code ec, tcp::socket socket) {
    if (!acceptor.is_open() || stopping) return;
    if (!ec) {
      std::make_shared<Session>(std::move(socket), *this)->Start();
    } else if (ec.category() == boost::system::system_category() && OutOfDescriptors(ec.value())) {
      return waitForDescriptors(ec);
    }
    accept();
  });
}

// At maxConnections the loop stops; the next connection to close starts it
// again.
bool Server::Impl::roomForAnotherConnection() {
  if (openConnections.load() < options.maxConnections) return true;
  acceptPaused.store(true);
  // A connection that closed before the flag was up did not see it.
  if (openConnections.load() < options.maxConnections && acceptPaused.exchange(false)) return true;
  if (auto times = atCapacityLog.Count(std::chrono::steady_clock::now())) {
    logger::Printf(
        "Not accepting connections: %zu open, the most allowed (occurrences since the "
        "last line: %llu)",
        options.maxConnections, static_cast<unsigned long long>(times));
  }
  return false;
}

void Server::Impl::connectionClosed() {
  if (openConnections.fetch_sub(1) > options.maxConnections) return;
  if (stopping || !acceptPaused.exchange(false)) return;
  asio::post(ioc, [this] {
    if (!stopping) accept();
  });
}

// The connection waits in the listen backlog and accept fails at once for as
// long as the descriptors stay used: the loop waits a little between tries.
void Server::Impl::waitForDescriptors(const beast::error_code& ec) {
  if (auto times = outOfDescriptorsLog.Count(std::chrono::steady_clock::now())) {
    logger::Printf(
        "Failed to accept a connection: %s (occurrences since the last line: %llu; "
        "trying again every %lld ms)",
        ec.message().c_str(), static_cast<unsigned long long>(times),
        static_cast<long long>(kAcceptRetryDelay.count()));
  }
  acceptRetry.expires_after(kAcceptRetryDelay);
  acceptRetry.async_wait([this](beast::error_code waited) {
    if (waited || stopping) return;
    accept();
  });
}

void Server::Impl::shutdown() {
  if (stopping.exchange(true)) return;
  asio::post(ioc, [this] {
    beast::error_code ec;
    acceptor.close(ec);
    acceptRetry.cancel();
  });
  {
    std::unique_lock lock(idleMu);
    idleCv.wait_for(lock, options.shutdownGrace, [&] { return inFlight.load() == 0; });
  }
  std::vector<std::shared_ptr<Session>> open;
  {
    std::lock_guard lock(sessionsMu);
    for (auto& [raw, weak] : sessions) {
      if (auto session = weak.lock()) open.push_back(std::move(session));
    }
  }
  for (auto& session : open) session->CloseIfIdle();
  open.clear();
  workers->Stop();
  work.reset();
  // Let the last replies go out, then stop the loop.
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(2);
  while (std::chrono::steady_clock::now() < deadline) {
    {
      std::lock_guard lock(sessionsMu);
      if (sessions.empty()) break;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  ioc.stop();
  for (auto& thread : ioThreads) thread.join();
  ioThreads.clear();
}

Server::Server(const Router& router, ServerOptions options)
    : impl_(std::make_unique<Impl>(router, std::move(options))) {}

Server::~Server() { Shutdown(); }

void Server::Start() { impl_->start(); }

unsigned short Server::Port() const { return impl_->acceptor.local_endpoint().port(); }

void Server::Shutdown() {
  if (impl_->workers) impl_->shutdown();
}

}  // namespace http
