#pragma once
// One round of readiness checks serves every call that arrives while it runs
// and, for a while after it ends, every call that follows: a flood of probes
// costs the database and the object store one round per interval, however
// many callers there are.
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "backend/context/context.h"
#include "backend/ops/health.h"

namespace ops {

class SharedChecks {
 public:
  // Each check's name and its result ("ok" or a short reason), in the order of the checks.
  using Results = std::vector<std::pair<std::string, std::string>>;

  // shareFor: how long a round's results answer later calls; zero shares only the
  // round in flight.
  SharedChecks(std::vector<Check> checks, std::chrono::milliseconds shareFor)
      : checks_(std::move(checks)), shareFor_(shareFor) {}

  // The results of the last round when it ended less than shareFor ago, else of
  // the round running now, else of a new round run on the caller's thread.
  Results Get();

  // Rounds run so far.
  uint64_t Rounds() const;

 private:
  Results runRound() const;

  const std::vector<Check> checks_;
  const std::chrono::milliseconds shareFor_;
  mutable std::mutex mu_;
  std::condition_variable roundEnded_;
  bool running_ = false;
  uint64_t rounds_ = 0;  // rounds ended
  Results last_;
  context::Clock::time_point lastEnded_;
};

}  // namespace ops
