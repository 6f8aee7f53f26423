#include "backend/http/handler_queue.h"

#include <boost/asio/defer.hpp>

namespace http {

HandlerQueue::HandlerQueue(boost::asio::io_context& ioc, int limit, size_t queueLimit)
    : ioc_(ioc), limit_(limit < 1 ? 1 : limit), queueLimit_(queueLimit) {}

HandlerQueue::Admission HandlerQueue::TrySubmit(Task task) {
  {
    std::lock_guard lock(mu_);
    if (stopping_) return Admission::Refused;
    if (running_ >= limit_) {
      if (queue_.size() >= queueLimit_) return Admission::Refused;
      queue_.push_back(std::move(task));
      return Admission::Queued;
    }
    ++running_;
  }
  // A continuation of the current handler: Asio keeps it on this thread
  // instead of waking another one.
  boost::asio::defer(ioc_, [this, task = std::move(task)]() mutable { run(std::move(task)); });
  return Admission::Started;
}

void HandlerQueue::Stop() {
  std::lock_guard lock(mu_);
  stopping_ = true;
}

void HandlerQueue::run(Task task) {
  for (;;) {
    task();
    task = nullptr;  // the session it holds may end here, outside the lock
    std::lock_guard lock(mu_);
    if (queue_.empty()) {
      --running_;
      return;
    }
    task = std::move(queue_.front());
    queue_.pop_front();
  }
}

}  // namespace http
