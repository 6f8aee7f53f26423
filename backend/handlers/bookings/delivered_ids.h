#pragma once
// Which notifications the live feed has delivered, by id. Ids come from one sequence, in the
// order the inserts ran, but their transactions commit in any order: a row may appear below
// the highest id delivered after it. So the feed remembers the ids it found missing below the
// highest and asks for them again until they appear; an id whose transaction rolled back never
// does, and is given up after kMissingWait.
#include <chrono>
#include <cstdint>
#include <map>
#include <vector>

namespace bookings {

class DeliveredIDs {
 public:
  using Clock = std::chrono::steady_clock;

  // Far beyond any transaction of the programs: every statement and every idle moment inside
  // one is bounded (DB_STATEMENT_TIMEOUT_MS), and a request's deadline cancels its work.
  static constexpr std::chrono::minutes kMissingWait{2};
  // The most ids remembered as missing; a larger gap (a sequence moved by hand) is a jump.
  static constexpr size_t kMostMissing = 1024;

  // Starts from the ids present at the top of the table, ascending, read as the ids above
  // the highest less window: those absent in that range count as missing.
  void Begin(const std::vector<int64_t>& present, int64_t window, Clock::time_point now);
  bool Begun() const { return begun_; }

  int64_t Highest() const { return highest_; }
  // Ascending.
  std::vector<int64_t> Missing() const;

  // An id read from the table: true when it is new (above the highest, or missing until
  // now), false when it was delivered before.
  bool Take(int64_t id, Clock::time_point now);

  // Gives up the ids missing for longer than kMissingWait.
  void Expire(Clock::time_point now);

 private:
  void noteMissing(int64_t from, int64_t to, Clock::time_point now);

  bool begun_ = false;
  int64_t highest_ = 0;
  std::map<int64_t, Clock::time_point> missing_;  // id: when it was found missing
};

}  // namespace bookings
