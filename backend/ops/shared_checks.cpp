#include "backend/ops/shared_checks.h"

#include "backend/db/pool.h"
#include "backend/internal/s3/uploader.h"

namespace ops {
namespace {

// A reason for the reply: what kind of failure, never its message, which may
// name a host, a user or a key.
std::string reasonFor(const std::exception_ptr& failure) {
  try {
    std::rethrow_exception(failure);
  } catch (const context::Ended&) {
    return "timed out";
  } catch (const db::PoolExhausted&) {
    return "timed out";
  } catch (const s3::Error& e) {
    bool late = e.status == 0 && (e.code == "Timeout" || e.code == "DeadlineExceeded");
    return late ? "timed out" : "unavailable";
  } catch (...) {
    return "unavailable";
  }
}

}  // namespace

SharedChecks::Results SharedChecks::Get() {
  std::unique_lock lock(mu_);
  if (rounds_ > 0 && context::Clock::now() - lastEnded_ < shareFor_) return last_;
  if (running_) {
    // Each check is bounded by kCheckTimeout, so the wait is too.
    uint64_t awaited = rounds_ + 1;
    roundEnded_.wait(lock, [&] { return rounds_ >= awaited; });
    return last_;
  }
  running_ = true;
  lock.unlock();
  Results results = runRound();
  lock.lock();
  running_ = false;
  last_ = results;
  lastEnded_ = context::Clock::now();
  ++rounds_;
  roundEnded_.notify_all();
  return results;
}

uint64_t SharedChecks::Rounds() const {
  std::lock_guard lock(mu_);
  return rounds_;
}

// Not under any caller's context: the round answers every caller waiting for
// it, so one that goes away must not cut it short for the others.
SharedChecks::Results SharedChecks::runRound() const {
  Results results;
  for (const Check& check : checks_) {
    context::Context ctx;
    ctx.deadline = context::Clock::now() + kCheckTimeout;
    std::string result;
    try {
      result = check.probe(ctx);
    } catch (...) {
      result = reasonFor(std::current_exception());
    }
    results.emplace_back(check.name, result);
  }
  return results;
}

}  // namespace ops
