#pragma once
// A bulkhead inside a pool: one kind of work (the gallery's public searches) may
// hold at most part of the pool's connections at once, so that a flood of it
// leaves connections for everything else. Its statements get a bound of their
// own, below the pool's.
//
// At most Limit() units of the share hold a connection at once; as many more
// wait in line, first come, first served, each at most the pool's acquire
// timeout and never past its context's deadline. A unit that finds the line full,
// or whose wait runs out, is refused with ShareFull and holds nothing: its caller
// answers "try again" without tying up a thread on a wait that would not end well.
#include <chrono>
#include <condition_variable>
#include <deque>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <utility>

#include "backend/db/pool.h"

namespace db {

struct ShareOptions {
  // The part of the pool's connections the share may hold, above 0 and at most 1;
  // never less than one connection.
  double fraction = 0.5;
  // The most one of its statements may run (never more than the pool's bound).
  std::chrono::milliseconds statementTimeout{2000};
};

// Thrown when the share has no room: its line is full, or the wait in it ran out.
struct ShareFull : std::runtime_error {
  ShareFull() : std::runtime_error("the pool's share for this work is in use") {}
};

class PoolShare {
 public:
  PoolShare(std::shared_ptr<ConnectionPool> pool, ShareOptions options);
  PoolShare(const PoolShare&) = delete;
  PoolShare& operator=(const PoolShare&) = delete;

  // ConnectionPool::Query within the share and under its statement bound.
  template <typename Sql, typename... Args>
  pqxx::result Query(const context::Context& ctx, const Sql& sql, Args&&... args) {
    Permit permit(*this, ctx);
    return pool_->QueryWithin(options_.statementTimeout, ctx, sql, std::forward<Args>(args)...);
  }

  // How many units may hold a connection at once.
  int Limit() const { return limit_; }

 private:
  // Holds one place of the share for its lifetime.
  class Permit {
   public:
    Permit(PoolShare& share, const context::Context& ctx) : share_(share) { share_.enter(ctx); }
    ~Permit() { share_.leave(); }
    Permit(const Permit&) = delete;
    Permit& operator=(const Permit&) = delete;

   private:
    PoolShare& share_;
  };

  struct Waiter {
    bool admitted = false;
    std::condition_variable_any admit;
  };

  void enter(const context::Context& ctx);
  void leave();

  std::shared_ptr<ConnectionPool> pool_;
  ShareOptions options_;
  int limit_;
  std::mutex mu_;
  int holding_ = 0;
  std::deque<Waiter*> line_;  // first come, first served
};

}  // namespace db
