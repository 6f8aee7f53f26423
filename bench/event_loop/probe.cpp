// A measuring probe, not a server: GET /api/portfolio/tags (the first 20 tag names) served the
// way the issue of the HTTP exchange proposes, one event loop per core with the database driven
// asynchronously on it. Each thread has its own io_context, its own listening socket on the
// shared port (SO_REUSEPORT) and its own libpq connections in non-blocking mode, whose sockets
// the loop watches; a request never changes thread. It answers the statement's rows as the
// program's route does, and nothing else: no authentication, log, metrics, deadline or
// cancellation, so it bounds from below what that design costs per request.
//
//   probe PORT CONNINFO THREADS CONNECTIONS_PER_THREAD
#include <libpq-fe.h>

#include <utility>  // before Asio, whose awaitable.hpp uses std::exchange without it

#include <boost/asio.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <cstdio>
#include <cstdlib>
#include <deque>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
using tcp = asio::ip::tcp;

namespace {

constexpr const char* kStatement = "SELECT id, name FROM tags ORDER BY name LIMIT 20";

std::string quoted(const char* text) {
  std::string out = "\"";
  for (const char* c = text; *c; ++c) {
    if (*c == '"' || *c == '\\') out += '\\';
    out += *c;
  }
  return out + "\"";
}

// The rows as the route writes them: [{"id":1,"name":"..."},...] and a newline
std::string rowsAsJson(PGresult* result) {
  std::string out = "[";
  for (int row = 0; row < PQntuples(result); ++row) {
    if (row) out += ',';
    out += "{\"id\":";
    out += PQgetvalue(result, row, 0);
    out += ",\"name\":";
    out += quoted(PQgetvalue(result, row, 1));
    out += '}';
  }
  return out + "]\n";
}

// One libpq connection on a loop: sends the prepared statement and waits for its result on the
// loop, never blocking it.
class Connection {
 public:
  Connection(asio::io_context& ioc, const std::string& conninfo) : socket_(ioc) {
    conn_ = PQconnectdb(conninfo.c_str());
    if (PQstatus(conn_) != CONNECTION_OK) {
      std::fprintf(stderr, "connect: %s", PQerrorMessage(conn_));
      std::exit(1);
    }
    PGresult* prepared = PQprepare(conn_, "tags", kStatement, 0, nullptr);
    if (PQresultStatus(prepared) != PGRES_COMMAND_OK) {
      std::fprintf(stderr, "prepare: %s", PQerrorMessage(conn_));
      std::exit(1);
    }
    PQclear(prepared);
    PQsetnonblocking(conn_, 1);
    socket_.assign(PQsocket(conn_));
  }
  ~Connection() {
    socket_.release();
    PQfinish(conn_);
  }

  void Run(std::function<void(std::string)> done) {
    done_ = std::move(done);
    if (!PQsendQueryPrepared(conn_, "tags", 0, nullptr, nullptr, nullptr, 0)) fail("send");
    flushThenRead();
  }

 private:
  void flushThenRead() {
    int pending = PQflush(conn_);
    if (pending < 0) fail("flush");
    if (pending == 1) {
      return socket_.async_wait(asio::posix::stream_descriptor::wait_write,
                                [this](beast::error_code) { flushThenRead(); });
    }
    read();
  }
  void read() {
    if (!PQconsumeInput(conn_)) fail("consume");
    while (!PQisBusy(conn_)) {
      PGresult* result = PQgetResult(conn_);
      if (!result) return std::exchange(done_, nullptr)(std::move(body_));
      if (PQresultStatus(result) != PGRES_TUPLES_OK) fail("statement");
      body_ = rowsAsJson(result);
      PQclear(result);
    }
    socket_.async_wait(asio::posix::stream_descriptor::wait_read,
                       [this](beast::error_code) { read(); });
  }
  [[noreturn]] void fail(const char* what) {
    std::fprintf(stderr, "%s: %s", what, PQerrorMessage(conn_));
    std::exit(1);
  }

  PGconn* conn_;
  asio::posix::stream_descriptor socket_;
  std::function<void(std::string)> done_;
  std::string body_;
};

// A loop's connections: a free one runs the statement at once, otherwise the request waits.
class Pool {
 public:
  Pool(asio::io_context& ioc, const std::string& conninfo, int size) {
    for (int i = 0; i < size; ++i) free_.push_back(std::make_shared<Connection>(ioc, conninfo));
  }
  void Run(std::function<void(std::string)> done) {
    if (free_.empty()) return waiting_.push_back(std::move(done));
    auto conn = std::move(free_.back());
    free_.pop_back();
    Connection* raw = conn.get();
    raw->Run([this, conn, done = std::move(done)](std::string body) {
      done(std::move(body));
      free_.push_back(conn);
      if (waiting_.empty()) return;
      auto next = std::move(waiting_.front());
      waiting_.pop_front();
      Run(std::move(next));
    });
  }

 private:
  std::vector<std::shared_ptr<Connection>> free_;
  std::deque<std::function<void(std::string)>> waiting_;
};

class Session : public std::enable_shared_from_this<Session> {
 public:
  Session(tcp::socket socket, Pool& pool) : stream_(std::move(socket)), pool_(pool) {}
  void Read() {
    request_ = {};
    http::async_read(stream_, buffer_, request_,
                     [self = shared_from_this()](beast::error_code ec, size_t) {
                       if (ec) return;
                       self->pool_.Run([self](std::string body) { self->Reply(std::move(body)); });
                     });
  }

 private:
  void Reply(std::string body) {
    response_ = {http::status::ok, 11};
    response_.set(http::field::content_type, "application/json");
    response_.keep_alive(request_.keep_alive());
    response_.body() = std::move(body);
    response_.prepare_payload();
    http::async_write(stream_, response_,
                      [self = shared_from_this()](beast::error_code ec, size_t) {
                        if (!ec && self->response_.keep_alive()) self->Read();
                      });
  }

  beast::tcp_stream stream_;
  Pool& pool_;
  beast::flat_buffer buffer_;
  http::request<http::empty_body> request_;
  http::response<http::string_body> response_;
};

void accept(tcp::acceptor& acceptor, Pool& pool) {
  acceptor.async_accept([&acceptor, &pool](beast::error_code ec, tcp::socket socket) {
    if (!ec) std::make_shared<Session>(std::move(socket), pool)->Read();
    accept(acceptor, pool);
  });
}

void runLoop(unsigned short port, const std::string& conninfo, int connections) {
  asio::io_context ioc(1);
  Pool pool(ioc, conninfo, connections);
  tcp::acceptor acceptor(ioc);
  tcp::endpoint endpoint(asio::ip::make_address("127.0.0.1"), port);
  acceptor.open(endpoint.protocol());
  acceptor.set_option(asio::socket_base::reuse_address(true));
  acceptor.set_option(asio::detail::socket_option::boolean<SOL_SOCKET, SO_REUSEPORT>(true));
  acceptor.bind(endpoint);
  acceptor.listen();
  accept(acceptor, pool);
  ioc.run();
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 5) {
    std::fprintf(stderr, "usage: probe PORT CONNINFO THREADS CONNECTIONS_PER_THREAD\n");
    return 2;
  }
  auto port = static_cast<unsigned short>(std::atoi(argv[1]));
  std::string conninfo = argv[2];
  int threads = std::atoi(argv[3]);
  int connections = std::atoi(argv[4]);
  std::vector<std::thread> loops;
  for (int i = 0; i < threads; ++i) loops.emplace_back(runLoop, port, conninfo, connections);
  for (auto& loop : loops) loop.join();
}
