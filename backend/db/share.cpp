#include "backend/db/share.h"

#include <algorithm>
#include <cmath>

namespace db {

PoolShare::PoolShare(std::shared_ptr<ConnectionPool> pool, ShareOptions options)
    : pool_(std::move(pool)),
      options_(options),
      limit_(std::max(1, static_cast<int>(std::floor(pool_->Size() * options.fraction)))) {}

void PoolShare::enter(const context::Context& ctx) {
  ctx.Check();
  std::unique_lock lock(mu_);
  if (holding_ < limit_ && line_.empty()) {
    ++holding_;
    return;
  }
  // The line is as long as the share is wide: a longer one would only hold more
  // threads waiting for connections that the share can't give them in time.
  if (static_cast<int>(line_.size()) >= limit_) throw ShareFull();
  Waiter waiter;
  line_.push_back(&waiter);
  bool admitted = waiter.admit.wait_for(lock, ctx.stop, ctx.Remaining(pool_->AcquireTimeout()),
                                        [&] { return waiter.admitted; });
  if (admitted) return;  // leave() counted it as holding
  line_.erase(std::find(line_.begin(), line_.end(), &waiter));
  lock.unlock();
  ctx.Check();
  throw ShareFull();
}

void PoolShare::leave() {
  std::lock_guard lock(mu_);
  if (line_.empty()) {
    --holding_;
    return;
  }
  // The place goes straight to the first in line, so a newcomer can't take it
  // ahead of those waiting.
  Waiter* first = line_.front();
  line_.pop_front();
  first->admitted = true;
  first->admit.notify_one();  // under the lock: once it is released the waiter may be gone
}

}  // namespace db
