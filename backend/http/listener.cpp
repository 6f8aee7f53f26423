#include "backend/http/listener.h"

#include <algorithm>

#include "backend/http/session.h"
#include "backend/http/stream_channel.h"
#include "backend/logger/logger.h"

namespace http {

namespace asio = boost::asio;
using tcp = asio::ip::tcp;

namespace {

// After the requests in flight: how long the last replies get to go out
// before the I/O threads stop.
constexpr std::chrono::seconds kLastRepliesTime{2};
constexpr std::chrono::milliseconds kLastRepliesPoll{10};

}  // namespace

Server::Impl::Impl(const Router& router, ServerOptions options)
    : router(router), options(std::move(options)), acceptor(ioc), acceptRetry_(ioc) {}

void Server::Impl::start() {
  tcp::endpoint endpoint(asio::ip::make_address(options.address), options.port);
  acceptor.open(endpoint.protocol());
  acceptor.set_option(asio::socket_base::reuse_address(true));
  acceptor.bind(endpoint);
  acceptor.listen(asio::socket_base::max_listen_connections);
  workers = std::make_unique<WorkerPool>(options.workers, options.queueLimit);
  for (int i = 1; i < options.ioThreads; ++i) {
    otherLoops_.push_back(std::make_unique<asio::io_context>(1));
  }
  work_.push_back(asio::make_work_guard(ioc));
  for (auto& loop : otherLoops_) work_.push_back(asio::make_work_guard(*loop));
  accept();
  ioThreads_.emplace_back([this] { ioc.run(); });
  for (auto& loop : otherLoops_) ioThreads_.emplace_back([&loop = *loop] { loop.run(); });
}

asio::io_context& Server::Impl::nextLoop() {
  size_t index = nextLoop_++ % (otherLoops_.size() + 1);
  return index == 0 ? ioc : *otherLoops_[index - 1];
}

void Server::Impl::registerSession(Session* s, std::weak_ptr<Session> weak) {
  openConnections_.fetch_add(1);
  std::lock_guard lock(sessionsMu_);
  sessions_[s] = std::move(weak);
}

void Server::Impl::unregisterSession(Session* s) {
  {
    std::lock_guard lock(sessionsMu_);
    sessions_.erase(s);
  }
  connectionClosed();
}

void Server::Impl::streamOpened(const std::shared_ptr<StreamChannel>& stream) {
  {
    std::lock_guard lock(streamsMu_);
    std::erase_if(streams_, [](const auto& weak) { return weak.expired(); });
    streams_.push_back(stream);
  }
  if (stopping) stream->End(StreamChannel::Ending::Flush);
}

void Server::Impl::requestStarted() {
  inFlight_.fetch_add(1);
  options.metrics->Started();
}

void Server::Impl::requestFinished() {
  options.metrics->Finished();
  if (inFlight_.fetch_sub(1) == 1) {
    std::lock_guard lock(idleMu_);
    idleCv_.notify_all();
  }
}

void Server::Impl::accept() {
  if (!roomForAnotherConnection()) return;
  // A loop is run by one thread, so its executor serialises a connection's
  // handlers as a strand would, without a strand's own queue and lock.
  acceptor.async_accept(nextLoop(), [this](boost::system::error_code ec, LoopSocket socket) {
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
  if (openConnections_.load() < options.maxConnections) return true;
  acceptPaused_.store(true);
  // A connection that closed before the flag was up did not see it.
  if (openConnections_.load() < options.maxConnections && acceptPaused_.exchange(false)) {
    return true;
  }
  if (auto times = atCapacityLog_.Count(std::chrono::steady_clock::now())) {
    logger::Printf(
        "Not accepting connections: %zu open, the most allowed (occurrences since the "
        "last line: %llu)",
        options.maxConnections, static_cast<unsigned long long>(times));
  }
  return false;
}

void Server::Impl::connectionClosed() {
  if (openConnections_.fetch_sub(1) > options.maxConnections) return;
  if (stopping || !acceptPaused_.exchange(false)) return;
  asio::post(ioc, [this] {
    if (!stopping) accept();
  });
}

// The connection waits in the listen backlog and accept fails at once for as
// long as the descriptors stay used: the loop waits a little between tries.
void Server::Impl::waitForDescriptors(const boost::system::error_code& ec) {
  if (auto times = outOfDescriptorsLog_.Count(std::chrono::steady_clock::now())) {
    logger::Printf(
        "Failed to accept a connection: %s (occurrences since the last line: %llu; "
        "trying again every %lld ms)",
        ec.message().c_str(), static_cast<unsigned long long>(times),
        static_cast<long long>(kAcceptRetryDelay.count()));
  }
  acceptRetry_.expires_after(kAcceptRetryDelay);
  acceptRetry_.async_wait([this](boost::system::error_code waited) {
    if (waited || stopping) return;
    accept();
  });
}

// Stops accepting, ends the open streams, lets the requests in flight finish
// (up to shutdownGrace), closes the idle connections and gives the last
// replies a moment to go out before the I/O threads stop.
void Server::Impl::shutdown() {
  if (stopping.exchange(true)) return;
  asio::post(ioc, [this] {
    boost::system::error_code ec;
    acceptor.close(ec);
    acceptRetry_.cancel();
  });
  endStreams();
  {
    std::unique_lock lock(idleMu_);
    idleCv_.wait_for(lock, options.shutdownGrace, [&] { return inFlight_.load() == 0; });
  }
  closeIdleConnections();
  workers->Stop();
  work_.clear();
  waitForConnectionsToClose(kLastRepliesTime);
  ioc.stop();
  for (auto& loop : otherLoops_) loop->stop();
  for (auto& thread : ioThreads_) thread.join();
  ioThreads_.clear();
}

void Server::Impl::endStreams() {
  std::vector<std::shared_ptr<StreamChannel>> open;
  {
    std::lock_guard lock(streamsMu_);
    for (auto& weak : streams_) {
      if (auto stream = weak.lock()) open.push_back(std::move(stream));
    }
    streams_.clear();
  }
  for (auto& stream : open) stream->End(StreamChannel::Ending::Flush);
}

void Server::Impl::closeIdleConnections() {
  std::vector<std::shared_ptr<Session>> open;
  {
    std::lock_guard lock(sessionsMu_);
    for (auto& [raw, weak] : sessions_) {
      if (auto session = weak.lock()) open.push_back(std::move(session));
    }
  }
  for (auto& session : open) session->CloseIfIdle();
}

void Server::Impl::waitForConnectionsToClose(std::chrono::milliseconds limit) {
  auto deadline = std::chrono::steady_clock::now() + limit;
  while (std::chrono::steady_clock::now() < deadline) {
    {
      std::lock_guard lock(sessionsMu_);
      if (sessions_.empty()) return;
    }
    std::this_thread::sleep_for(kLastRepliesPoll);
  }
}

}  // namespace http
