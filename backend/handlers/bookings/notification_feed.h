#pragma once
// The open streams of one program instance and what the instance's listener hands them: each
// notification, once, in the order it was read, to every stream that wants it, and a comment
// now and then so that proxies keep idle streams open. Knows nothing of the database; the
// listener (notification_listener.h) feeds it.
//
// A client that reconnects with the id of the last event it saw first gets what it missed from
// the table (the replay), then the live events. To leave neither a gap nor a repeat between the
// two, a stream joins before its replay is read: the replay covers the ids above the client's
// up to the highest the feed had delivered when it joined, less the ids missing then; the live
// events the feed delivers after the join are exactly the others, and wait in the seat until the
// replay has been sent.
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "backend/handlers/bookings/delivered_ids.h"
#include "backend/http/event_stream.h"

namespace bookings {

// One notification as a stream event, ready to send.
struct NotificationEvent {
  int64_t id = 0;
  std::string text;  // "id: ...\nevent: notification\ndata: ...\n\n"
};

// The Server-Sent Events text of one notification; json is the inbox item, on one line.
std::string NotificationEventText(int64_t id, const std::string& json);

// What a stream that joined must replay from the table before its live events.
struct Replay {
  int64_t after = 0;             // the client's last id
  int64_t upTo = 0;              // the highest id delivered live before the join
  std::vector<int64_t> missing;  // ids up to upTo delivered live only when they commit
};

class NotificationFeed : public std::enable_shared_from_this<NotificationFeed> {
 public:
  class Seat;

  explicit NotificationFeed(size_t limit) : limit_(limit) {}

  // Waits until the listener has begun (it read where the table stands), at most wait.
  bool WaitBegun(std::chrono::milliseconds wait);

  // A place for one stream, null when limit streams are open. With the client's last id,
  // what to replay first. The seat counts until Leave, and holds what is delivered before Start.
  std::shared_ptr<Seat> Join(std::optional<int64_t> lastID, Replay* replay);
  // Sends what the seat holds to the stream, then everything from here on; the stream ends the
  // seat when it ends.
  void Start(const std::shared_ptr<Seat>& seat, std::shared_ptr<http::EventStream> stream);
  // Frees the seat; safe from any thread, while the feed sends included, and more than once.
  void Leave(Seat& seat);

  size_t Open() const { return open_.load(); }

  // ---- The listener's side ----

  // Where the table stands (DeliveredIDs::Begin).
  void Begin(const std::vector<int64_t>& present, int64_t window);
  // The highest id delivered and the ids missing below it: what to read next.
  int64_t Highest();
  std::vector<int64_t> Missing();
  // Delivers, in order, the events of the ids not delivered before.
  void Publish(const std::vector<NotificationEvent>& events);
  // Sends a comment line to every started stream, and gives up long-missing ids.
  void KeepAlive();

 private:
  void sendToSeats(const std::vector<std::shared_ptr<const NotificationEvent>>& events);

  const size_t limit_;
  std::atomic<size_t> open_{0};
  std::mutex mu_;
  std::condition_variable begun_;
  DeliveredIDs ids_;
  std::vector<std::shared_ptr<Seat>> seats_;
};

class NotificationFeed::Seat {
 public:
  // Whether an event delivered live after the join goes to this stream: with a last id, the
  // ids above it and those missing at the join (the replay has none of either).
  bool Wants(int64_t id) const;

 private:
  friend class NotificationFeed;
  std::optional<int64_t> lastID_;
  std::vector<int64_t> missingAtJoin_;                          // ascending
  std::shared_ptr<http::EventStream> stream_;                   // null until Start
  std::vector<std::shared_ptr<const NotificationEvent>> held_;  // delivered before Start
  std::atomic<bool> left_{false};
};

}  // namespace bookings
