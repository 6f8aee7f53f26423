#pragma once
// A fixed set of threads that run handlers, with a bounded queue: when the
// queue is full, TrySubmit refuses at once so the caller can answer 503
// instead of letting requests wait without end.
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

namespace http {

class WorkerPool {
 public:
  WorkerPool(int threads, size_t queueLimit);
  ~WorkerPool();
  WorkerPool(const WorkerPool&) = delete;
  WorkerPool& operator=(const WorkerPool&) = delete;

  bool TrySubmit(std::function<void()> task);
  // Runs what is queued, then joins the threads.
  void Stop();

 private:
  void run();

  size_t queueLimit_;
  std::mutex mu_;
  std::condition_variable ready_;
  std::deque<std::function<void()>> queue_;
  std::vector<std::thread> threads_;
  bool stopping_ = false;
};

}  // namespace http
