/*
 * Tells new notification ids from delivered ones by keeping the highest id seen and a map of the
 * gaps below it. Begin sets both from the ids present; after that Take raises the highest or
 * closes a gap, and Expire drops gaps that stayed open too long.
 */
#include "backend/handlers/bookings/delivered_ids.h"

#include <algorithm>

namespace bookings {

void DeliveredIDs::Begin(const std::vector<int64_t>& present, int64_t window,
                         Clock::time_point now) {
  begun_ = true;
  missing_.clear();
  highest_ = present.empty() ? 0 : present.back();
  // With present {7, 9} and window 5 the range starts above 4, so 5, 6 and 8 are noted as missing.
  int64_t below = std::max<int64_t>(highest_ - window, 0);
  for (int64_t id : present) {
    noteMissing(below + 1, id, now);
    below = id;
  }
}

std::vector<int64_t> DeliveredIDs::Missing() const {
  std::vector<int64_t> ids;
  ids.reserve(missing_.size());
  for (const auto& [id, since] : missing_) ids.push_back(id);
  return ids;
}

bool DeliveredIDs::Take(int64_t id, Clock::time_point now) {
  if (id > highest_) {
    noteMissing(highest_ + 1, id, now);
    highest_ = id;
    return true;
  }
  return missing_.erase(id) > 0;
}

void DeliveredIDs::Expire(Clock::time_point now) {
  std::erase_if(missing_, [&](const auto& entry) { return now - entry.second > kMissingWait; });
}

// The ids from "from" up to, not including, "to".
void DeliveredIDs::noteMissing(int64_t from, int64_t to, Clock::time_point now) {
  // A gap larger than the room left is skipped whole, yet the highest id still moves past it, so
  // Take later answers false for its ids. This bound also keeps the unsigned subtraction from
  // wrapping.
  if (to <= from || static_cast<uint64_t>(to - from) > kMostMissing - missing_.size()) return;
  for (int64_t id = from; id < to; ++id) missing_.emplace(id, now);
}

}  // namespace bookings
