#pragma once
// Admission of handlers. At most `limit` handlers run at once, each on the
// I/O thread that read its request, right after the read: no hand-off to
// another thread and back. The others wait in order of arrival, at most
// queueLimit of them, and run on the thread of a handler that finishes. When
// the queue is full, TrySubmit refuses at once so the caller can answer 503
// instead of letting requests wait without end.
//
// The server runs `limit` more I/O threads than it needs for I/O alone, so
// that handlers blocked on the database never leave the sockets unserved.
#include <boost/asio/io_context.hpp>
#include <cstddef>
#include <deque>
#include <functional>
#include <mutex>

namespace http {

class HandlerQueue {
 public:
  using Task = std::function<void()>;
  enum class Admission { Started, Queued, Refused };

  HandlerQueue(boost::asio::io_context& ioc, int limit, size_t queueLimit);
  HandlerQueue(const HandlerQueue&) = delete;
  HandlerQueue& operator=(const HandlerQueue&) = delete;

  // Called on an I/O thread: the task starts on this thread once the caller's
  // completion handler returns (outside the caller's strand), or waits.
  Admission TrySubmit(Task task);
  // Refuses every later submission; what is queued still runs as handlers finish.
  void Stop();

 private:
  // Runs the task, then queued ones while there are any.
  void run(Task task);

  boost::asio::io_context& ioc_;
  const int limit_;
  const size_t queueLimit_;
  std::mutex mu_;
  int running_ = 0;
  std::deque<Task> queue_;
  bool stopping_ = false;
};

}  // namespace http
