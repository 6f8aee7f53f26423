#include "backend/http/session.h"

#include <algorithm>
#include <cstdint>
#include <future>

#include "backend/http/problem.h"
#include "backend/http/request_head.h"
#include "backend/http/request_id.h"

namespace http {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace bhttp = boost::beast::http;
using tcp = asio::ip::tcp;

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
constexpr size_t kReadChunk = 4096;

// A Content-Length over the limit: refused before a byte of the body is read.
template <typename Parser>
bool announcesMoreThan(const Parser& parser, size_t limit) {
  auto length = parser.content_length();
  return length && *length > limit;
}

bool asksToContinue(const bhttp::request_header<>& header) {
  return bhttp::token_list(header[bhttp::field::expect]).exists("100-continue");
}

// The interim reply a client that sent "Expect: 100-continue" waits for before
// its body; the error of the write, if it failed.
beast::error_code sendContinueIfAsked(LoopSocket& socket, const bhttp::request_header<>& header) {
  beast::error_code ec;
  if (!asksToContinue(header)) return ec;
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

std::string text(beast::string_view v) { return std::string(v.data(), v.size()); }

}  // namespace

Session::Session(LoopSocket socket, Server::Impl& server)
    : stream_(std::move(socket)), server_(server) {}

Session::~Session() {
  if (channel_) channel_->End(StreamChannel::Ending::Drop);
  server_.unregisterSession(this);
}

void Session::Start() {
  server_.registerSession(this, weak_from_this());
  asio::dispatch(stream_.get_executor(), [self = shared_from_this()] { self->waitForRequest(); });
}

void Session::CloseIfIdle() {
  asio::post(stream_.get_executor(), [self = shared_from_this()] {
    if (self->phase_ == Phase::Idle) self->close();
  });
}

void Session::waitForRequest() {
  phase_ = Phase::Idle;
  if (server_.stopping) return close();
  if (buffer_.size() > 0) return readHeader();
  // Waiting for the next request holds no worker and has its own deadline.
  stream_.expires_after(server_.options.idleTimeout);
  stream_.async_read_some(buffer_.prepare(kReadChunk),
                          [self = shared_from_this()](beast::error_code ec, size_t n) {
                            if (ec) return self->close();
                            self->buffer_.commit(n);
                            self->readHeader();
                          });
}

void Session::readHeader() {
  phase_ = Phase::Reading;
  body_ = Body::Done;
  closeAfterReply_ = false;
  keepAliveAsked_ = false;
  expectsContinue_ = false;
  replyTo_ = {};
  label_ = {};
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
  label_.headerDone = context::Clock::now();
  label_.method = text(header.method_string());
  label_.requestId = RequestIDFrom(text(header["X-Request-Id"]));
  replyTo_ = {
      label_.method,
      label_.requestId,
      {text(header[bhttp::field::origin]),
       label_.method == "OPTIONS" && header.count(bhttp::field::access_control_request_method)}};
  replyTo_.problemDocuments = AcceptsProblem(text(header[bhttp::field::accept]));
  keepAliveAsked_ = header.keep_alive();
  expectsContinue_ = asksToContinue(header);
  body_ = header_->is_done() ? Body::Done : Body::Unread;
  if (HeadTooLarge(headBytes, server_.options.headerLimit)) {
    return refuse(431, "Request Header Fields Too Large");
  }
  if (!UnambiguousFraming(header)) return refuse(400, "Bad Request");

  std::string target = text(header.target());
  Match match = server_.router.Find(label_.method, target.substr(0, target.find('?')));
  if (!match.route) {
    label_.routePattern = "unmatched";
    ResponseWriter w;
    answerErrorsAsAsked(w);
    Router::Answer(match, w);
    return respond(w);
  }
  label_.routePattern = match.route->pattern;
  const RouteOptions& route = match.route->options;
  // A streamed body arrives while the handler runs, so its time to arrive is
  // added; any other body must be in before the deadline.
  deadline_ = label_.headerDone + server_.options.requestTimeout +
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
  body_ = Body::Reading;
  bhttp::async_read(
      stream_, buffer_, *whole_, [self = shared_from_this(), match](beast::error_code ec, size_t) {
        if (ec == bhttp::error::body_limit) {
          return self->refuse(413, "Request body too large");
        }
        if (isDisconnect(ec)) return self->close();
        if (ec) return self->refuse(400, "Bad Request");
        self->body_ = Body::Done;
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
  request->Ctx().requestId = label_.requestId;
  phase_ = Phase::Dispatched;
  auto dispatch = std::make_shared<Dispatch>(server_, stream_.get_executor(), shared_from_this(),
                                             deadline_, replyTo_.problemDocuments);
  dispatch_ = dispatch;
  // A handler that runs at once is over before a disconnect could matter.
  if (body_ == Body::Done && !match.route->options.runsOnIoThread) watchForDisconnect();
  dispatch->Start(std::move(match), std::move(request));
}

// While the handler runs, a read on the idle socket tells whether the client
// is still there: end of stream or a reset cancels the request. Bytes that
// arrive meanwhile belong to the next request and are kept.
void Session::watchForDisconnect() {
  if (watching_ || phase_ == Phase::Closed) return;
  watching_ = true;
  stream_.socket().async_read_some(
      buffer_.prepare(kReadChunk),
      [self = shared_from_this()](beast::error_code ec, size_t n) { self->onWatch(ec, n); });
}

void Session::onWatch(beast::error_code ec, size_t n) {
  watching_ = false;
  if (!ec) buffer_.commit(n);
  bool gone = ec && ec != asio::error::operation_aborted;
  switch (phase_) {
    case Phase::Dispatched:
      if (!gone) return;
      if (auto dispatch = dispatch_.lock()) dispatch->Cancel();
      return close();
    case Phase::Streaming:
    case Phase::StreamWriting:
      if (gone) return close();
      // The connection ends with the stream: what the client sends is dropped.
      buffer_.clear();
      return watchForDisconnect();
    case Phase::Resuming:
      if (gone) return close();
      return waitForRequest();
    default:
      if (gone) return close();
  }
}

size_t Session::ReadBody(char* buffer, size_t size, size_t limit) {
  if (size == 0) return 0;
  auto done = std::make_shared<std::promise<size_t>>();
  auto result = done->get_future();
  auto fail = [done](auto error) { done->set_exception(std::make_exception_ptr(error)); };
  asio::post(stream_.get_executor(), [self = shared_from_this(), buffer, size, limit, done, fail] {
    if (self->phase_ == Phase::Closed) return fail(BodyReadError("connection closed"));
    auto& parser = *self->streamed_;
    if (parser.is_done()) return done->set_value(0);
    if (self->body_ == Body::Unread) {
      self->body_ = Body::Reading;
      if (announcesMoreThan(parser, limit)) {
        self->closeAfterReply_ = true;
        return fail(BodyTooLarge());
      }
      parser.body_limit(limit);
      self->stream_.expires_after(self->server_.options.bodyTimeout);
      if (auto ec = sendContinueIfAsked(self->stream_.socket(), parser.get())) {
        self->closeAfterReply_ = true;
        return fail(BodyReadError(ec.message()));
      }
    }
    parser.get().body().data = buffer;
    parser.get().body().size = size;
    parser.get().body().more = true;
    bhttp::async_read(self->stream_, self->buffer_, parser,
                      [self, size, done, fail](beast::error_code ec, size_t) {
                        if (ec == bhttp::error::need_buffer) ec = {};
                        if (ec) self->closeAfterReply_ = true;
                        if (ec == bhttp::error::body_limit) return fail(BodyTooLarge());
                        if (ec) return fail(BodyReadError(ec.message()));
                        if (self->streamed_->is_done()) {
                          self->body_ = Body::Done;
                          self->watchForDisconnect();
                        }
                        done->set_value(size - self->streamed_->get().body().size);
                      });
  });
  return result.get();
}

void Session::refuse(int status, std::string_view message) {
  closeAfterReply_ = true;
  ResponseWriter w;
  answerErrorsAsAsked(w);
  Error(w, status, message);
  respond(w);
}

void Session::answerErrorsAsAsked(ResponseWriter& w) const {
  if (replyTo_.problemDocuments) w.AnswerErrorsAsProblems(replyTo_.requestId);
}

void Session::Reply(std::shared_ptr<ResponseWriter> w, bool keepConnection) {
  if (!keepConnection) closeAfterReply_ = true;
  if (phase_ != Phase::Closed) return respond(*w);
  if (w->Stream()) w->Stream()->End(StreamChannel::Ending::Drop);
}

void Session::respond(ResponseWriter& w) {
  if (w.Stream()) return openStream(w);
  phase_ = Phase::Replying;
  bool readThrough = body_ != Body::Done && canReadThroughBody();
  bool keepAlive = keepAliveAsked_ && (body_ == Body::Done || readThrough) && !closeAfterReply_ &&
                   !server_.stopping;
  reply_ = MakeReply(w, server_.options.cors, replyTo_, keepAlive);
  stream_.expires_after(server_.options.writeTimeout);
  asio::async_write(stream_, asio::buffer(reply_.bytes),
                    [self = shared_from_this(), keepAlive](beast::error_code ec, size_t) {
                      RecordReply(self->server_, self->stream_.get_executor(), self->label_,
                                  self->reply_.status, self->reply_.bodyBytes, !ec);
                      self->reply_ = {};
                      if (ec || self->phase_ == Phase::Closed) return self->close();
                      if (!keepAlive) return self->endConnection();
                      if (self->body_ != Body::Done) return self->readThroughBody();
                      if (!self->watching_) return self->waitForRequest();
                      // The watch read is still pending: stop it, then go on.
                      self->phase_ = Phase::Resuming;
                      beast::error_code ignored;
                      self->stream_.socket().cancel(ignored);
                    });
}

// The reply header goes out now, then what the handler sends, as chunks, until
// the stream ends. The connection is not reused: its header says so, and no
// timer of a request or a reply applies; a client that stops reading ends it
// by the stream's bounded backlog.
void Session::openStream(ResponseWriter& w) {
  phase_ = Phase::Streaming;
  channel_ = w.Stream();
  streamHead_ = StreamHead(w, server_.options.cors, replyTo_);
  streamStatus_ = static_cast<unsigned>(w.Status());
  // A reply to HEAD is its header alone.
  if (replyTo_.method == "HEAD") channel_->End(StreamChannel::Ending::Flush);
  server_.streamOpened(channel_);
  // The wake holds nothing of the I/O context (only the session, weakly): the handler may keep
  // the stream past the server's end, and an executor destroyed after its context is not safe.
  channel_->SetWake([weak = weak_from_this()] {
    if (auto self = weak.lock()) {
      asio::post(self->stream_.get_executor(), [self] { self->pumpStream(); });
    }
  });
  watchForDisconnect();
  pumpStream();
}

// Writes what is queued as one chunk, one write at a time; after the last
// chunk the connection closes.
void Session::pumpStream() {
  if (phase_ != Phase::Streaming) return;
  auto [bytes, ending] = channel_->Take();
  if (ending == StreamChannel::Ending::Drop) return close();
  bool headOnly = replyTo_.method == "HEAD";
  bool last = ending == StreamChannel::Ending::Flush;
  auto out = std::make_shared<std::string>(std::exchange(streamHead_, {}));
  if (!bytes.empty() && !headOnly) {
    *out += Chunk(bytes);
    streamBytes_ += bytes.size();
  }
  if (last && !headOnly) *out += kLastChunk;
  if (out->empty()) return;
  phase_ = Phase::StreamWriting;
  // Only the last write is bounded: until then the backlog bounds a client
  // that does not read.
  if (last) {
    stream_.expires_after(server_.options.writeTimeout);
  } else {
    stream_.expires_never();
  }
  asio::async_write(stream_, asio::buffer(*out),
                    [self = shared_from_this(), out, last](beast::error_code ec, size_t) {
                      if (ec || last || self->phase_ == Phase::Closed) return self->close();
                      self->phase_ = Phase::Streaming;
                      self->pumpStream();
                    });
}

// Whether the unread rest of the body is announced and short enough to read
// through after the reply. A client that waits for "100 Continue" and did not
// get it may never send its body.
bool Session::canReadThroughBody() const {
  if (closeAfterReply_ || whole_ || (expectsContinue_ && body_ == Body::Unread)) return false;
  const bhttp::basic_parser<true>& parser =
      streamed_ ? static_cast<const bhttp::basic_parser<true>&>(*streamed_) : *header_;
  auto remaining = parser.content_length_remaining();
  return remaining && *remaining <= kReadThroughLimit;
}

// Reads and drops the rest of a body the reply did not need, then serves the
// next request on the connection.
void Session::readThroughBody() {
  phase_ = Phase::ReadingThrough;
  if (!streamed_) streamed_.emplace(std::move(*header_));  // a body no route wanted
  auto& parser = *streamed_;
  if (parser.is_done()) {
    body_ = Body::Done;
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
  if ((body_ == Body::Done && !closeAfterReply_) || watching_) return close();
  lingerThenClose();
}

// Half-closes, then drops what the client still sends until it closes its
// side, kLingerBytes arrived or kLingerTime passed: closing with bytes unread
// resets the connection, and the reset can destroy the reply before the
// client reads it.
void Session::lingerThenClose() {
  if (phase_ == Phase::Closed) return;
  phase_ = Phase::Lingering;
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

// However the connection ends, a stream on it ends too: its handler hears of
// it and its line is logged.
void Session::close() {
  if (phase_ == Phase::Closed) return;
  phase_ = Phase::Closed;
  beast::error_code ec;
  stream_.socket().shutdown(tcp::socket::shutdown_both, ec);
  stream_.close();
  if (!channel_) return;
  channel_->End(StreamChannel::Ending::Drop);
  RecordReply(server_, stream_.get_executor(), label_, streamStatus_, streamBytes_, true);
}

}  // namespace http
