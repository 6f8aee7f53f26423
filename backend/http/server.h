#pragma once
// The HTTP/1.1 server. Network I/O is asynchronous, an event loop per I/O
// thread, so idle keep-alive connections and slow clients cost a socket and a
// timer, not a thread; handlers run on a bounded worker pool.
#include <atomic>
#include <chrono>
#include <cstddef>
#include <memory>
#include <string>
#include <vector>

#include "backend/http/accept_backoff.h"
#include "backend/http/cors.h"
#include "backend/http/router.h"
#include "backend/http/server_metrics.h"

namespace http {

struct ServerOptions {
  std::string address = "0.0.0.0";
  unsigned short port = 0;  // 0: any free port (see Server::Port)
  int ioThreads = 2;
  int workers = 16;
  size_t queueLimit = 512;
  size_t headerLimit = 8 * 1024;
  // Open connections beyond which the server stops accepting until one
  // closes; those beyond wait in the listen backlog.
  size_t maxConnections = DefaultMaxConnections();
  // Waiting for the first byte of the next request on a kept-alive connection.
  std::chrono::milliseconds idleTimeout{60000};
  // From the first byte of a request to the end of its header.
  std::chrono::milliseconds headerTimeout{10000};
  // From the first body read to the end of the body.
  std::chrono::milliseconds bodyTimeout{60000};
  std::chrono::milliseconds writeTimeout{30000};
  // A request's whole deadline, from the end of its header: its handler's
  // statements and storage calls are cancelled when it passes.
  std::chrono::milliseconds requestTimeout{30000};
  // The longest a request waits for a worker before it is answered 503.
  std::chrono::milliseconds queueTimeout{2000};
  // How long a shutdown waits for requests in flight.
  std::chrono::milliseconds shutdownGrace{30000};
  // One log line per request after its reply: method, route pattern, status,
  // milliseconds, reply bytes and request identifier; never a header or a body.
  bool accessLog = false;
  // Origins whose pages may call the server; none: no CORS header is sent.
  CorsOptions cors;
  // Where replies, durations, requests in flight and shed requests are
  // counted; servers of one program share one.
  std::shared_ptr<ServerMetrics> metrics = std::make_shared<ServerMetrics>();
};

class Server {
 public:
  Server(const Router& router, ServerOptions options);
  ~Server();
  Server(const Server&) = delete;
  Server& operator=(const Server&) = delete;

  // Binds, listens and starts the I/O and worker threads; throws when the
  // address can't be bound.
  void Start();
  unsigned short Port() const;
  // Stops accepting, lets requests in flight finish (up to shutdownGrace),
  // closes every connection and joins the threads.
  void Shutdown();

  class Impl;

 private:
  std::unique_ptr<Impl> impl_;
};

}  // namespace http
