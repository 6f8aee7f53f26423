#include "backend/http/server.h"

#include <signal.h>

#include <algorithm>
#include <atomic>
#include <boost/asio.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <future>
#include <limits>
#include <mutex>
#include <thread>
#include <unordered_map>
#include <vector>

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
      : router(router), options(std::move(options)), acceptor(ioc) {}

  void start();
  void accept();
  void shutdown();

  void registerSession(Session* s, std::weak_ptr<Session> weak) {
    std::lock_guard lock(sessionsMu);
    sessions[s] = std::move(weak);
  }
  void unregisterSession(Session* s) {
    std::lock_guard lock(sessionsMu);
    sessions.erase(s);
  }
  void requestStarted() { inFlight.fetch_add(1); }
  void requestFinished() {
    if (inFlight.fetch_sub(1) == 1) {
      std::lock_guard lock(idleMu);
      idleCv.notify_all();
    }
  }

  const Router& router;
  ServerOptions options;
  asio::io_context ioc;
  tcp::acceptor acceptor;
  std::unique_ptr<WorkerPool> workers;
  std::vector<std::thread> ioThreads;
  std::atomic<bool> stopping{false};
  std::atomic<int> inFlight{0};
  std::mutex idleMu;
  std::condition_variable idleCv;
  std::mutex sessionsMu;
  std::unordered_map<Session*, std::weak_ptr<Session>> sessions;
  std::optional<asio::executor_work_guard<asio::io_context::executor_type>> work;
};

// One connection: reads requests one after another, hands each to a worker,
// writes the reply, and reads the next one when the connection is kept alive.
class Session : public std::enable_shared_from_this<Session> {
 public:
  Session(tcp::socket socket, Server::Impl& server)
      : stream_(std::move(socket)), server_(server) {}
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
  void waitForRequest();
  void readHeader();
  void onHeader(beast::error_code ec);
  void dispatchRequest();
  void respond(std::shared_ptr<ResponseWriter> w);
  void refuse(int status, std::string_view message);
  void close();

  beast::tcp_stream stream_;
  Server::Impl& server_;
  beast::flat_buffer buffer_;
  std::optional<bhttp::request_parser<bhttp::buffer_body>> parser_;
  std::shared_ptr<bhttp::response<bhttp::string_body>> reply_;
  bool busy_ = false;          // a request is being read or handled
  bool bodyStarted_ = false;   // the first body read has happened
  bool closeAfterReply_ = false;
  bool closed_ = false;
};

namespace {

// One Content-Length or one "chunked" Transfer-Encoding, never both and never
// repeated: anything else could be read differently by a proxy in front.
bool unambiguousFraming(const bhttp::request_header<>& header) {
  auto lengths = header.count(bhttp::field::content_length);
  auto encodings = header.count(bhttp::field::transfer_encoding);
  if (lengths > 1 || encodings > 1 || (lengths && encodings)) return false;
  if (encodings) {
    auto value = header[bhttp::field::transfer_encoding];
    return beast::iequals(value, "chunked");
  }
  return true;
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

}  // namespace

void Session::waitForRequest() {
  busy_ = false;
  if (server_.stopping) return close();
  if (buffer_.size() > 0) return readHeader();
  // Waiting for the next request holds no worker and has its own deadline.
  stream_.expires_after(server_.options.idleTimeout);
  stream_.async_read_some(buffer_.prepare(4096), [self = shared_from_this()](
                                                     beast::error_code ec, size_t n) {
    if (ec) return self->close();
    self->buffer_.commit(n);
    self->readHeader();
  });
}

void Session::readHeader() {
  busy_ = true;
  bodyStarted_ = false;
  closeAfterReply_ = false;
  parser_.emplace();
  parser_->header_limit(static_cast<std::uint32_t>(server_.options.headerLimit));
  parser_->body_limit(std::numeric_limits<std::uint64_t>::max());
  stream_.expires_after(server_.options.headerTimeout);
  bhttp::async_read_header(stream_, buffer_, *parser_,
                           [self = shared_from_this()](beast::error_code ec, size_t) {
                             self->onHeader(ec);
                           });
}

void Session::onHeader(beast::error_code ec) {
  if (ec == bhttp::error::header_limit) return refuse(431, "Request Header Fields Too Large");
  if (ec == beast::error::timeout || ec == bhttp::error::end_of_stream ||
      ec == asio::error::eof || ec == asio::error::connection_reset ||
      ec == asio::error::operation_aborted)
    return close();
  if (ec || !unambiguousFraming(parser_->get())) return refuse(400, "Bad Request");
  dispatchRequest();
}

void Session::dispatchRequest() {
  auto& message = parser_->get();
  auto text = [](boost::beast::string_view v) { return std::string(v.data(), v.size()); };
  std::string method = text(message.method_string());
  std::string target = text(message.target());
  Headers headers;
  for (const auto& field : message) headers.Add(text(field.name_string()), text(field.value()));

  Match match = server_.router.Find(method, target.substr(0, target.find('?')));
  if (!match.route) {
    auto w = std::make_shared<ResponseWriter>();
    Router::Refuse(match, *w);
    return respond(w);
  }
  auto body = std::make_unique<SessionBody>(shared_from_this(), match.route->bodyLimit);
  auto request = std::make_shared<Request>(method, target, std::move(headers), std::move(body));

  server_.requestStarted();
  bool queued = server_.workers->TrySubmit([self = shared_from_this(), request, match] {
    auto w = std::make_shared<ResponseWriter>();
    try {
      self->server_.router.Serve(match, *w, *request);
    } catch (const BodyTooLarge&) {
      Error(*w, 413, "Request body too large");
    } catch (const std::exception& e) {
      logger::Printf("Failed to handle %s %s: %s", request->Method().c_str(),
                     request->Path().c_str(), e.what());
      Error(*w, 500, kInternalServerError);
    }
    asio::post(self->stream_.get_executor(), [self, w] {
      self->respond(w);
      self->server_.requestFinished();
    });
  });
  if (!queued) {
    server_.requestFinished();
    closeAfterReply_ = true;
    refuse(503, "Service Unavailable");
  }
}

size_t Session::ReadBody(char* buffer, size_t size, size_t limit) {
  if (size == 0) return 0;
  auto done = std::make_shared<std::promise<size_t>>();
  auto result = done->get_future();
  asio::post(stream_.get_executor(), [self = shared_from_this(), buffer, size, limit, done] {
    auto& parser = *self->parser_;
    if (parser.is_done()) return done->set_value(0);
    if (!self->bodyStarted_) {
      self->bodyStarted_ = true;
      auto length = parser.content_length();
      if (length && *length > limit) {
        self->closeAfterReply_ = true;
        return done->set_exception(std::make_exception_ptr(BodyTooLarge()));
      }
      parser.body_limit(limit);
      self->stream_.expires_after(self->server_.options.bodyTimeout);
      if (bhttp::token_list(parser.get()[bhttp::field::expect]).exists("100-continue")) {
        beast::error_code ec;
        bhttp::response<bhttp::empty_body> cont{bhttp::status::continue_, 11};
        bhttp::write(self->stream_.socket(), cont, ec);  // a few bytes; the socket is writable
        if (ec) {
          self->closeAfterReply_ = true;
          return done->set_exception(std::make_exception_ptr(BodyReadError(ec.message())));
        }
      }
    }
    parser.get().body().data = buffer;
    parser.get().body().size = size;
    parser.get().body().more = true;
    bhttp::async_read(self->stream_, self->buffer_, parser,
                      [self, size, done](beast::error_code ec, size_t) {
                        if (ec == bhttp::error::need_buffer) ec = {};
                        if (ec == bhttp::error::body_limit) {
                          self->closeAfterReply_ = true;
                          return done->set_exception(std::make_exception_ptr(BodyTooLarge()));
                        }
                        if (ec) {
                          self->closeAfterReply_ = true;
                          return done->set_exception(
                              std::make_exception_ptr(BodyReadError(ec.message())));
                        }
                        done->set_value(size - self->parser_->get().body().size);
                      });
  });
  size_t n = result.get();
  return n;
}

void Session::refuse(int status, std::string_view message) {
  closeAfterReply_ = true;
  auto w = std::make_shared<ResponseWriter>();
  Error(*w, status, message);
  respond(w);
}

void Session::respond(std::shared_ptr<ResponseWriter> w) {
  if (closed_) return;
  bool keepAlive = parser_ && parser_->is_header_done() && parser_->get().keep_alive() &&
                   !closeAfterReply_ && !server_.stopping;
  // A body the handler did not read would be taken for the next request.
  if (keepAlive && !parser_->is_done()) keepAlive = false;

  reply_ = std::make_shared<bhttp::response<bhttp::string_body>>();
  reply_->version(11);
  reply_->result(static_cast<unsigned>(w->Status()));
  for (const auto& [name, value] : w->Header().All()) {
    reply_->insert(boost::beast::string_view(name.data(), name.size()),
                   boost::beast::string_view(value.data(), value.size()));
  }
  int status = w->Status();
  if (status != 204 && status != 304 && !(status >= 100 && status < 200)) {
    reply_->body() = w->Body();
    reply_->prepare_payload();
  }
  reply_->keep_alive(keepAlive);
  stream_.expires_after(server_.options.writeTimeout);
  bhttp::async_write(stream_, *reply_,
                     [self = shared_from_this(), keepAlive](beast::error_code ec, size_t) {
                       self->reply_.reset();
                       if (ec || !keepAlive) return self->close();
                       self->waitForRequest();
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
  acceptor.async_accept(asio::make_strand(ioc), [this](beast::error_code ec, tcp::socket socket) {
    if (!acceptor.is_open() || stopping) return;
    if (!ec) {
      std::make_shared<Session>(std::move(socket), *this)->Start();
    } else if (ec == asio::error::no_descriptors) {
      logger::Printf("Failed to accept a connection: %s", ec.message().c_str());
    }
    accept();
  });
}

void Server::Impl::shutdown() {
  if (stopping.exchange(true)) return;
  asio::post(ioc, [this] {
    beast::error_code ec;
    acceptor.close(ec);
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

namespace {

sigset_t terminationSignals() {
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, SIGTERM);
  sigaddset(&set, SIGINT);
  return set;
}

}  // namespace

void BlockTerminationSignals() {
  sigset_t set = terminationSignals();
  pthread_sigmask(SIG_BLOCK, &set, nullptr);
}

void WaitForTerminationSignal() {
  sigset_t set = terminationSignals();
  int signal = 0;
  sigwait(&set, &signal);
}

}  // namespace http
