/*
 * Hands published notifications to the open streams, with the seats and the delivered ids under
 * one mutex. Publish keeps the events whose ids are new and passes them to the seats: a seat with
 * a stream is sent them, one without holds them until Start. Join fixes the replay's bounds and
 * adds the seat under the same lock, so no batch can slip in between. Leave only marks the seat
 * and lowers the count; the next batch or keep-alive drops it from the list.
 */
#include "backend/handlers/bookings/notification_feed.h"

#include <algorithm>

namespace bookings {
namespace {

// The comment line that keeps an idle stream open through proxies.
constexpr const char* kKeepAliveComment = ": keep-alive\n\n";

}  // namespace

std::string NotificationEventText(int64_t id, const std::string& json) {
  return "id: " + std::to_string(id) + "\nevent: notification\ndata: " + json + "\n\n";
}

bool NotificationFeed::Seat::Wants(int64_t id) const {
  // With last id 10 and 7 missing at the join, 7 and 11 are wanted but 9 is not; the search relies
  // on the missing ids being ascending.
  return !lastID_ || id > *lastID_ ||
         std::binary_search(missingAtJoin_.begin(), missingAtJoin_.end(), id);
}

bool NotificationFeed::WaitBegun(std::chrono::milliseconds wait) {
  std::unique_lock lock(mu_);
  // The condition is tested before any sleep, so a wait of zero just asks.
  return begun_.wait_for(lock, wait, [&] { return ids_.Begun(); });
}

std::shared_ptr<NotificationFeed::Seat> NotificationFeed::Join(std::optional<int64_t> lastID,
                                                               Replay* replay) {
  std::lock_guard lock(mu_);
  // Leave lowers the count without the lock, so a failed exchange reloads it and the limit is
  // tested again.
  size_t open = open_.load();
  do {
    if (open >= limit_) return nullptr;
  } while (!open_.compare_exchange_weak(open, open + 1));
  auto seat = std::make_shared<Seat>();
  seat->lastID_ = lastID;
  if (lastID) {
    seat->missingAtJoin_ = ids_.Missing();
    if (replay) *replay = Replay{*lastID, ids_.Highest(), seat->missingAtJoin_};
  }
  seats_.push_back(seat);
  return seat;
}

void NotificationFeed::Start(const std::shared_ptr<Seat>& seat,
                             std::shared_ptr<http::EventStream> stream) {
  // The stream's end may come on any thread, inside a Send under the lock included: Leave
  // takes no lock. Neither the seat nor the feed is kept alive by a stream.
  stream->OnEnd([feed = weak_from_this(), weakSeat = std::weak_ptr<Seat>(seat)] {
    auto self = feed.lock();
    auto ended = weakSeat.lock();
    if (self && ended) self->Leave(*ended);
  });
  std::lock_guard lock(mu_);
  // The stream may already have ended, which gave the place back.
  if (seat->left_) return;
  std::string text;
  // The held events go out before the lock is released, so a later batch can't overtake them.
  for (const auto& event : seat->held_) text += event->text;
  seat->held_.clear();
  seat->stream_ = std::move(stream);
  if (!text.empty() && !seat->stream_->Send(std::move(text))) Leave(*seat);
}

void NotificationFeed::Leave(Seat& seat) {
  // Only the first call finds false; a second subtraction would free a place another stream holds.
  if (!seat.left_.exchange(true)) open_.fetch_sub(1);
}

void NotificationFeed::Begin(const std::vector<int64_t>& present, int64_t window) {
  {
    std::lock_guard lock(mu_);
    ids_.Begin(present, window, DeliveredIDs::Clock::now());
  }
  begun_.notify_all();
}

int64_t NotificationFeed::Highest() {
  std::lock_guard lock(mu_);
  return ids_.Highest();
}

std::vector<int64_t> NotificationFeed::Missing() {
  std::lock_guard lock(mu_);
  return ids_.Missing();
}

void NotificationFeed::Publish(const std::vector<NotificationEvent>& events) {
  std::lock_guard lock(mu_);
  auto now = DeliveredIDs::Clock::now();
  std::vector<std::shared_ptr<const NotificationEvent>> fresh;
  for (const NotificationEvent& event : events) {
    if (ids_.Take(event.id, now)) fresh.push_back(std::make_shared<const NotificationEvent>(event));
  }
  if (!fresh.empty()) sendToSeats(fresh);
}

void NotificationFeed::KeepAlive() {
  std::lock_guard lock(mu_);
  ids_.Expire(DeliveredIDs::Clock::now());
  for (const auto& seat : seats_) {
    if (!seat->left_ && seat->stream_ && !seat->stream_->Send(kKeepAliveComment)) Leave(*seat);
  }
  std::erase_if(seats_, [](const auto& seat) { return seat->left_.load(); });
}

// Under the lock: one write per stream for the whole batch.
void NotificationFeed::sendToSeats(
    const std::vector<std::shared_ptr<const NotificationEvent>>& events) {
  for (const auto& seat : seats_) {
    if (seat->left_) continue;
    if (!seat->stream_) {
      for (const auto& event : events) {
        if (seat->Wants(event->id)) seat->held_.push_back(event);
      }
      continue;
    }
    std::string text;
    for (const auto& event : events) {
      if (seat->Wants(event->id)) text += event->text;
    }
    if (!text.empty() && !seat->stream_->Send(std::move(text))) Leave(*seat);
  }
  // Erased after the loop, as removing a seat inside it would invalidate the iteration.
  std::erase_if(seats_, [](const auto& seat) { return seat->left_.load(); });
}

}  // namespace bookings
