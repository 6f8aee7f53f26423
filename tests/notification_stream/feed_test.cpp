// The feed alone, with streams that record what they are sent: who gets which event, the seats
// of streams that joined before their replay, the limit, and the keep-alive comments.
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "backend/handlers/bookings/notification_feed.h"

namespace {

using bookings::NotificationEvent;
using bookings::NotificationFeed;
using bookings::Replay;

// Ends, as the server's streams do, when told to or once it holds more than a backlog; its end
// callbacks then run at once, on the thread that ended it.
class RecordingStream : public http::EventStream {
 public:
  explicit RecordingStream(size_t backlog = 1 << 20) : backlog_(backlog) {}
  bool Send(std::string bytes) override {
    if (!open_) return false;
    sent += bytes;
    if (sent.size() > backlog_) {
      end();
      return false;
    }
    return true;
  }
  void Close() override { end(); }
  bool Open() const override { return open_; }
  void OnEnd(std::function<void()> callback) override {
    if (!open_) return callback();
    callbacks_.push_back(std::move(callback));
  }
  std::string sent;

 private:
  void end() {
    if (!open_) return;
    open_ = false;
    for (auto& callback : callbacks_) callback();
  }
  size_t backlog_;
  bool open_ = true;
  std::vector<std::function<void()>> callbacks_;
};

NotificationEvent event(int64_t id) {
  return {id, bookings::NotificationEventText(id, "{\"id\":" + std::to_string(id) + "}")};
}

std::string text(std::initializer_list<int64_t> ids) {
  std::string out;
  for (int64_t id : ids) out += event(id).text;
  return out;
}

TEST(NotificationFeedTest, AnEventIsItsIdItsNameAndItsDataOnOneLine) {
  EXPECT_EQ(event(42).text, "id: 42\nevent: notification\ndata: {\"id\":42}\n\n");
}

TEST(NotificationFeedTest, EachStreamGetsWhatCameAfterItJoinedOnceInOrder) {
  auto feed = std::make_shared<NotificationFeed>(10);
  feed->Begin({1, 2, 3}, 256);
  auto early = std::make_shared<RecordingStream>();
  feed->Start(feed->Join(std::nullopt, nullptr), early);
  feed->Publish({event(4), event(5)});
  auto late = std::make_shared<RecordingStream>();
  feed->Start(feed->Join(std::nullopt, nullptr), late);
  feed->Publish({event(5), event(6)});  // 5 again, as a second read of the table would bring
  EXPECT_EQ(early->sent, text({4, 5, 6}));
  EXPECT_EQ(late->sent, text({6}));
}

// Joined with a last id: the replay is what was delivered before the join, less what was
// missing then; what the feed delivers after the join waits in the seat until the stream starts.
TEST(NotificationFeedTest, ASeatHoldsWhatIsNotInItsReplayUntilItsStreamStarts) {
  auto feed = std::make_shared<NotificationFeed>(10);
  feed->Begin({1, 2, 4, 5}, 256);  // 3 is missing: its transaction has not committed yet
  Replay replay;
  auto seat = feed->Join(1, &replay);
  ASSERT_TRUE(seat);
  EXPECT_EQ(replay.after, 1);
  EXPECT_EQ(replay.upTo, 5);
  EXPECT_EQ(replay.missing, std::vector<int64_t>{3});

  feed->Publish({event(3), event(6)});  // while the replay (2, 4, 5) is read
  auto stream = std::make_shared<RecordingStream>();
  stream->Send(text({2, 4, 5}));  // the replay, as the handler sends it
  feed->Start(seat, stream);
  feed->Publish({event(7)});
  EXPECT_EQ(stream->sent, text({2, 4, 5, 3, 6, 7}));

  // A client ahead of this instance gets only what comes after its id, and what was missing.
  auto ahead = feed->Join(9, &replay);
  EXPECT_EQ(replay.upTo, 7);
  auto aheadStream = std::make_shared<RecordingStream>();
  feed->Start(ahead, aheadStream);
  feed->Publish({event(8), event(10)});
  EXPECT_EQ(aheadStream->sent, text({10}));
}

TEST(NotificationFeedTest, SeatsAreCountedUntilTheirStreamsEnd) {
  auto feed = std::make_shared<NotificationFeed>(2);
  feed->Begin({}, 256);
  auto first = std::make_shared<RecordingStream>(), second = std::make_shared<RecordingStream>();
  feed->Start(feed->Join(std::nullopt, nullptr), first);
  auto seat = feed->Join(std::nullopt, nullptr);
  feed->Start(seat, second);
  EXPECT_FALSE(feed->Join(std::nullopt, nullptr)) << "the limit";
  EXPECT_EQ(feed->Open(), 2u);

  first->Close();
  EXPECT_EQ(feed->Open(), 1u) << "a stream's end frees its seat";
  feed->Leave(*seat);
  feed->Leave(*seat);
  EXPECT_EQ(feed->Open(), 0u) << "leaving twice counts once";
  auto unstarted = feed->Join(std::nullopt, nullptr);
  ASSERT_TRUE(unstarted);
  feed->Leave(*unstarted);  // a replay that failed
  EXPECT_EQ(feed->Open(), 0u);
}

// A client that does not read ends its stream inside a send, while the feed holds its lock.
TEST(NotificationFeedTest, AStreamThatEndsInsideASendLeavesTheOthersServed) {
  auto feed = std::make_shared<NotificationFeed>(10);
  feed->Begin({}, 256);
  auto stuck = std::make_shared<RecordingStream>(10), reading = std::make_shared<RecordingStream>();
  feed->Start(feed->Join(std::nullopt, nullptr), stuck);
  feed->Start(feed->Join(std::nullopt, nullptr), reading);
  feed->Publish({event(1)});
  feed->Publish({event(2)});
  EXPECT_FALSE(stuck->Open());
  EXPECT_EQ(reading->sent, text({1, 2}));
  EXPECT_EQ(feed->Open(), 1u);
}

TEST(NotificationFeedTest, KeepAliveCommentsGoToStartedStreamsOnly) {
  auto feed = std::make_shared<NotificationFeed>(10);
  feed->Begin({}, 256);
  auto started = std::make_shared<RecordingStream>();
  feed->Start(feed->Join(std::nullopt, nullptr), started);
  auto replaying = feed->Join(0, nullptr);
  feed->KeepAlive();
  feed->KeepAlive();
  EXPECT_EQ(started->sent, ": keep-alive\n\n: keep-alive\n\n");
  auto stream = std::make_shared<RecordingStream>();
  feed->Start(replaying, stream);
  EXPECT_EQ(stream->sent, "") << "the stream's first bytes are its replay";
}

}  // namespace
