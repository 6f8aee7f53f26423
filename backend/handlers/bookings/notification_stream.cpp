#include "backend/handlers/bookings/notification_stream.h"

#include <charconv>
#include <stdexcept>
#include <string>
#include <vector>

#include "backend/db/read.h"
#include "backend/handlers/bookings/notification_events.h"
#include "backend/handlers/bookings/store/sql.h"

namespace bookings {
namespace {

// How long a stream waits for the instance's listener to read where the table stands
// (the first stream of an instance starts it); beyond, the database is taken to be away.
constexpr std::chrono::seconds kBeginWait{3};
// The most notifications replayed on one connection. A client further behind gets these,
// then the end of the stream, and asks again from the last one (as EventSource does by
// itself): the stream's backlog stays bounded whatever the client missed.
constexpr int64_t kReplayPage = 500;

// Last-Event-ID: the id of the last event the client saw, a whole number from 0; absent or
// empty when it saw none.
std::optional<int64_t> lastEventID(const http::Request& r) {
  const std::string text = r.Header().Get("Last-Event-ID");
  if (text.empty()) return std::nullopt;
  int64_t id = 0;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), id);
  if (ec != std::errc() || end != text.data() + text.size() || id < 0) {
    http::Fail(400, "Invalid Last-Event-ID");
  }
  return id;
}

// What the client missed, in id order: a page at most; more is set when there is more.
std::vector<NotificationEvent> replayed(db::ConnectionPool& DB, const context::Context& ctx,
                                        const Replay& replay, bool& more) {
  more = false;
  if (replay.after >= replay.upTo) return {};
  try {  // the replay's failure leaves with its log text, as the store's steps do
    std::vector<NotificationEvent> events =
        NotificationEvents(DB.Query(ctx, sql::kNotificationsReplay, replay.after, replay.upTo,
                                    db::IntArrayLiteral(replay.missing), kReplayPage + 1));
    if (static_cast<int64_t>(events.size()) > kReplayPage) {
      events.pop_back();
      more = true;
    }
    return events;
  } catch (const std::exception& e) {
    throw std::runtime_error("Failed to replay notifications after " +
                             std::to_string(replay.after) + ": " + e.what());
  }
}

void setStreamHeaders(http::ResponseWriter& w) {
  w.Header().Set("Content-Type", "text/event-stream");
  w.Header().Set("Cache-Control", "no-cache");
}

// Frees a seat that never got its stream.
class SeatGuard {
 public:
  SeatGuard(NotificationFeed& feed, std::shared_ptr<NotificationFeed::Seat> seat)
      : feed_(feed), seat_(std::move(seat)) {}
  ~SeatGuard() {
    if (seat_) feed_.Leave(*seat_);
  }
  void Release() { seat_.reset(); }

 private:
  NotificationFeed& feed_;
  std::shared_ptr<NotificationFeed::Seat> seat_;
};

}  // namespace

void StreamNotificationsHandler::operator()(http::ResponseWriter& w, http::Request& r) const {
  const std::optional<int64_t> lastID = lastEventID(r);
  if (r.Method() == "HEAD") {
    setStreamHeaders(w);
    w.WriteHeader(200);
    return;
  }
  listener->Start();
  if (!feed->WaitBegun(kBeginWait)) http::Fail(503, http::kServiceUnavailable);
  Replay replay;
  std::shared_ptr<NotificationFeed::Seat> seat = feed->Join(lastID, &replay);
  if (!seat) http::Fail(503, http::kServiceUnavailable);
  SeatGuard guard(*feed, seat);
  bool more = false;
  std::vector<NotificationEvent> missed;
  if (lastID) missed = replayed(*DB, r.Ctx(), replay, more);

  std::shared_ptr<http::EventStream> stream = w.OpenStream(200);
  setStreamHeaders(w);
  std::string text;
  for (const NotificationEvent& event : missed) text += event.text;
  if (!text.empty()) stream->Send(std::move(text));
  if (more) {
    stream->Close();
    return;
  }
  feed->Start(seat, std::move(stream));
  guard.Release();
}

}  // namespace bookings
