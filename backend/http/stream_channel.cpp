/*
 * Holds a stream's unsent bytes and its ending under one mutex, between the sending thread and the
 * connection's writer. Send and End change that state, then signal wakes the writer, which
 * collects everything through Take.
 */
#include "backend/http/stream_channel.h"

#include <utility>

namespace http {

bool StreamChannel::Send(std::string bytes) {
  std::unique_lock lock(mu_);
  if (ending_ != Ending::None) return false;
  // Exactly the limit still fits; with a limit of 100, 90 queued plus 11 ends the stream.
  if (queued_.size() + bytes.size() > backlogLimit_) {
    ending_ = Ending::Drop;
    queued_.clear();
    signal(lock, true);
    return false;
  }
  queued_ += bytes;
  signal(lock, false);
  return true;
}

bool StreamChannel::Open() const {
  std::lock_guard lock(mu_);
  return ending_ == Ending::None;
}

void StreamChannel::OnEnd(std::function<void()> callback) {
  std::unique_lock lock(mu_);
  if (ending_ == Ending::None) {
    onEnd_.push_back(std::move(callback));
    return;
  }
  // Unlocked first, since the callback may call this channel and the mutex isn't recursive.
  lock.unlock();
  callback();
}

void StreamChannel::SetWake(std::function<void()> wake) {
  std::unique_lock lock(mu_);
  wake_ = std::move(wake);
  signalled_ = false;
  if (!queued_.empty() || ending_ != Ending::None) signal(lock, false);
}

StreamChannel::Taken StreamChannel::Take() {
  std::lock_guard lock(mu_);
  // Cleared under the lock that empties the queue, so a later Send wakes the writer again.
  signalled_ = false;
  return {std::exchange(queued_, {}), ending_};
}

void StreamChannel::End(Ending how) {
  std::unique_lock lock(mu_);
  if (ending_ == how || ending_ == Ending::Drop) return;
  bool first = ending_ == Ending::None;
  ending_ = how;
  if (how == Ending::Drop) queued_.clear();
  signal(lock, first);
}

void StreamChannel::signal(std::unique_lock<std::mutex>& lock, bool ended) {
  // Copied under the lock, as SetWake may replace wake_ after the unlock.
  std::function<void()> wake;
  if (!signalled_ && wake_) {
    signalled_ = true;
    wake = wake_;
  }
  std::vector<std::function<void()>> callbacks;
  if (ended) callbacks.swap(onEnd_);
  lock.unlock();
  if (wake) wake();
  for (auto& callback : callbacks) callback();
}

}  // namespace http
