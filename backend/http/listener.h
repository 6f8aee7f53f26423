#pragma once
// The server's listener: binds and accepts connections (waiting out a lack of
// descriptors, holding off at maxConnections), keeps the register of open
// connections and open streams, and shuts the server down gracefully. The
// connections share its options, router and worker pool.
#include <atomic>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <thread>
#include <unordered_map>
#include <vector>

#include "backend/http/accept_backoff.h"
#include "backend/http/asio.h"
#include "backend/http/server.h"
#include "backend/http/worker_pool.h"

namespace http {

class Session;
class StreamChannel;

class Server::Impl {
  // Declared first, so destroyed last: the accept pending on the first loop
  // holds a socket of the loop it hands its connection to, and is destroyed
  // with the first loop.
  std::vector<std::unique_ptr<boost::asio::io_context>> otherLoops_;

 public:
  Impl(const Router& router, ServerOptions options);

  void start();
  void shutdown();

  // A connection's start and end.
  void registerSession(Session* s, std::weak_ptr<Session> weak);
  void unregisterSession(Session* s);
  // Ended at once when the server is stopping, as shutdown ends every open
  // stream before it waits for the requests in flight.
  void streamOpened(const std::shared_ptr<StreamChannel>& stream);
  void requestStarted();
  void requestFinished();

  const Router& router;
  const ServerOptions options;
  // The first of the event loops, one per I/O thread; it also accepts.
  boost::asio::io_context ioc{1};
  boost::asio::ip::tcp::acceptor acceptor;
  std::unique_ptr<WorkerPool> workers;
  std::atomic<bool> stopping{false};

 private:
  void accept();
  bool roomForAnotherConnection();
  void connectionClosed();
  void waitForDescriptors(const boost::system::error_code& ec);
  void endStreams();
  void closeIdleConnections();
  void waitForConnectionsToClose(std::chrono::milliseconds limit);

  boost::asio::steady_timer acceptRetry_;
  std::atomic<size_t> openConnections_{0};
  std::atomic<bool> acceptPaused_{false};  // at maxConnections, until one closes
  IntervalLog outOfDescriptorsLog_{kAcceptLogInterval};
  IntervalLog atCapacityLog_{kAcceptLogInterval};
  // A connection stays on the loop it was given: its completions run on one
  // thread and never wake another.
  boost::asio::io_context& nextLoop();
  size_t nextLoop_ = 0;  // on the accepting loop only
  std::vector<std::thread> ioThreads_;
  std::atomic<int> inFlight_{0};
  std::mutex idleMu_;
  std::condition_variable idleCv_;
  std::mutex sessionsMu_;
  std::unordered_map<Session*, std::weak_ptr<Session>> sessions_;
  std::mutex streamsMu_;
  std::vector<std::weak_ptr<StreamChannel>> streams_;
  std::vector<boost::asio::executor_work_guard<boost::asio::io_context::executor_type>> work_;
};

}  // namespace http
