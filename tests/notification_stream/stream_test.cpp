// GET /api/admin/notifications/stream on the real program, over real HTTP, with notifications
// committed by other instances and by the database's own sessions.
#include <signal.h>

#include <algorithm>
#include <future>
#include <nlohmann/json.hpp>
#include <pqxx/pqxx>
#include <set>
#include <thread>
#include <vector>

#include "tests/notification_stream/fixtures.h"

namespace notificationstream {
namespace {

using nlohmann::json;

// Runs the bookings program as real processes and reads its notification stream through SseClient,
// while rows arrive from HTTP requests to another instance or from direct inserts into the scratch
// database. Tests of live delivery first wait for status 200 and only then commit rows, because a
// stream opened without Last-Event-ID gets no replay of older ones. Tests of the replay commit
// rows first and name one in Last-Event-ID. That nothing more arrives can only be shown by
// waiting, so most tests read until a quiet period has passed.
class NotificationStreamTest : public StreamTest {};

// Every event of the stream until none comes for quiet; their ids in arrival order.
std::vector<int64_t> idsUntilQuiet(SseClient& stream, std::chrono::milliseconds quiet) {
  std::vector<int64_t> ids;
  // The wait starts anew for each event, so quiet bounds the gap between two events and not the
  // whole read. An event slower than that is left for the next call on the same stream.
  while (auto event = stream.NextEvent(quiet)) {
    EXPECT_EQ(event->event, "notification") << event->data;
    ids.push_back(std::stoll(event->id));
  }
  return ids;
}

TEST_F(NotificationStreamTest, ABookingMadeOnOneInstanceReachesAStreamOnAnotherWithinASecond) {
  // Two processes on the same database: the booking is posted to first and the stream is open on
  // second, so the event has to cross between them.
  Instance first = start(), second = start();
  SseClient stream(second.port, asAdmin());
  ASSERT_EQ(stream.Status(), 200) << second.program->Err();
  EXPECT_EQ(stream.Header("Content-Type"), "text/event-stream");
  EXPECT_EQ(stream.Header("Cache-Control"), "no-cache");

  std::string customer = aCustomer();
  std::string service = Scratch()
                            .Query({},
                                   "INSERT INTO services (name, price, duration_minutes) "
                                   "VALUES ('Colour', 85, 120) RETURNING id")[0]["id"]
                            .as<std::string>();
  // The database works out the time, cut to the full hour and in UTC to match the literal Z: at
  // 10:25 UTC this gives 10:00 UTC three days later.
  std::string startTime =
      Scratch()
          .Query({},
                 "SELECT to_char(date_trunc('hour', now() AT TIME ZONE 'UTC') + interval '3 days', "
                 "'YYYY-MM-DD\"T\"HH24:MI:SS\"Z\"') AS start_time")[0]["start_time"]
          .as<std::string>();
  Reply created = request(first.port, "POST", "/api/bookings",
                          {{"Authorization", testsupport::BearerFor(customer, "verified_email")}},
                          json{{"start_time", startTime}, {"service_ids", {service}}}.dump());
  // The booking's transaction committed before its reply.
  auto committed = Clock::now();
  ASSERT_EQ(created.status, 201) << created.body;
  std::string booking = json::parse(created.body)["id"];

  std::optional<Event> event = stream.NextEvent(1s);
  ASSERT_TRUE(event) << "no event within a second of the commit; " << second.program->Err();
  EXPECT_LE(Clock::now() - committed, 1s);
  int64_t id =
      Scratch()
          .Query({}, "SELECT id FROM admin_notifications WHERE booking_id = $1", booking)[0]["id"]
          .as<int64_t>();
  EXPECT_EQ(event->id, std::to_string(id));
  EXPECT_EQ(event->event, "notification");
  // The inbox item itself, as the list shows it.
  Reply inbox = request(first.port, "GET", "/api/admin/notifications", asAdmin());
  ASSERT_EQ(inbox.status, 200) << inbox.body;
  // Compared as parsed JSON, so key order and spacing don't matter. Index 0 also requires the new
  // item to lead the list.
  EXPECT_EQ(json::parse(event->data), json::parse(inbox.body)["notifications"][0]) << event->data;
  EXPECT_EQ(json::parse(event->data)["booking"]["services"], json({"Colour"}));
  EXPECT_FALSE(stream.NextEvent(300ms)) << "one booking, one event";
}

TEST_F(NotificationStreamTest, AReconnectReplaysWhatItMissedThenGoesLiveWithNoRepeat) {
  Instance instance = start();
  std::string customer = aCustomer();
  int64_t seen = aNotification(customer);
  int64_t missedOne = aNotification(customer), missedTwo = aNotification(customer);

  // The client claims to have seen the first of three rows: with ids 1, 2 and 3 it sends 1 and
  // must get 2 and 3, without 1 itself.
  SseClient stream(instance.port, asAdmin({{"Last-Event-ID", std::to_string(seen)}}));
  ASSERT_EQ(stream.Status(), 200) << instance.program->Err();
  EXPECT_EQ(idsUntilQuiet(stream, 300ms), (std::vector<int64_t>{missedOne, missedTwo}))
      << "the ones after Last-Event-ID, in id order";
  // Still the same connection, so a replayed id that the live path sent again would show up here
  // as an extra element.
  int64_t live = aNotification(customer);
  EXPECT_EQ(idsUntilQuiet(stream, 500ms), std::vector<int64_t>{live}) << "then live, once";

  struct Case {
    std::string lastEventID;
    std::vector<int64_t> replayed;
  };
  // By now four rows exist. 0 lies below all of them and replays the whole table, an empty value
  // counts as no id, and an id at or beyond the newest is accepted with nothing to replay.
  const std::vector<Case> cases = {
      {"0", {seen, missedOne, missedTwo, live}},
      {"", {}},
      {std::to_string(live), {}},
      {std::to_string(live + 1000), {}},
  };
  for (const Case& c : cases) {
    SseClient again(instance.port, asAdmin({{"Last-Event-ID", c.lastEventID}}));
    ASSERT_EQ(again.Status(), 200) << c.lastEventID;
    EXPECT_EQ(idsUntilQuiet(again, 300ms), c.replayed) << "Last-Event-ID: " << c.lastEventID;
  }
}

// Notifications committed while clients connect, from several sessions at once (so ids also
// commit out of order): each client gets every id after its Last-Event-ID exactly once.
TEST_F(NotificationStreamTest, NotificationsCommittedDuringTheReplayComeOnceEach) {
  Instance instance = start();
  std::string customer = aCustomer();
  // The boundary row: clients send its id, so it must not appear in what they get.
  const int64_t from = aNotification(customer);
  {
    SseClient warm(instance.port, asAdmin());  // the instance's listener has begun
    ASSERT_EQ(warm.Status(), 200);
  }
  std::vector<std::thread> writers;
  // Three threads insert 25 notifications each, 75 in all. The 4 ms pause after each insert
  // stretches the writing to at least 100 ms, so that it overlaps the connections made below.
  for (int w = 0; w < 3; ++w) {
    writers.emplace_back([&] {
      for (int i = 0; i < 25; ++i) {
        aNotification(customer);
        std::this_thread::sleep_for(4ms);
      }
    });
  }
  std::vector<std::unique_ptr<SseClient>> clients;
  // Clients join 20 ms apart, each at another point of the writing, so the border between replayed
  // and live ids can fall differently for each of them.
  for (int c = 0; c < 5; ++c) {
    clients.push_back(std::make_unique<SseClient>(
        instance.port, asAdmin({{"Last-Event-ID", std::to_string(from)}})));
    ASSERT_EQ(clients.back()->Status(), 200);
    std::this_thread::sleep_for(20ms);
  }
  // All writers must be done before the table is read, or expected would lack the last rows.
  for (auto& writer : writers) writer.join();

  std::vector<int64_t> expected;
  for (const auto& row :
       Scratch().Query({}, "SELECT id FROM admin_notifications WHERE id > $1 ORDER BY id", from)) {
    expected.push_back(row["id"].as<int64_t>());
  }
  ASSERT_EQ(expected.size(), 75u);
  for (size_t c = 0; c < clients.size(); ++c) {
    std::vector<int64_t> got = idsUntilQuiet(*clients[c], 700ms);
    // Ids may commit out of order, so arrival order is not compared. Sorting puts repeats side by
    // side: in 5, 6, 6, 7 adjacent_find stops at the first 6, which tells a repeat from a missing
    // id.
    std::vector<int64_t> sorted = got;
    std::sort(sorted.begin(), sorted.end());
    EXPECT_EQ(std::adjacent_find(sorted.begin(), sorted.end()), sorted.end())
        << "client " << c << " got an id twice";
    EXPECT_EQ(sorted, expected) << "client " << c << " missed or added some";
  }
}

TEST_F(NotificationStreamTest, ALowerIdCommittedAfterAHigherOneStillArrives) {
  Instance instance = start();
  std::string customer = aCustomer();
  SseClient stream(instance.port, asAdmin());
  ASSERT_EQ(stream.Status(), 200);

  // A session of its own keeps its transaction open. The row takes its id at the insert, but other
  // sessions can't see it before the commit.
  pqxx::connection session(db::ScratchConnectionString());
  pqxx::work slow(session);
  int64_t lower = slow.exec_params(
                          "INSERT INTO admin_notifications (reason, user_id) "
                          "VALUES ('pending_booking', $1) RETURNING id",
                          customer)[0]["id"]
                      .as<int64_t>();
  int64_t higher = aNotification(customer);
  ASSERT_GT(higher, lower);
  // The higher id must not wait for the open transaction, and the lower one must not show before
  // its commit.
  EXPECT_EQ(idsUntilQuiet(stream, 500ms), std::vector<int64_t>{higher});
  slow.commit();
  // With ids 7 and 8, 8 has gone out already. A feed that only remembered the highest id delivered
  // would skip 7 here.
  EXPECT_EQ(idsUntilQuiet(stream, 500ms), std::vector<int64_t>{lower})
      << "the lower id, committed last, is delivered too";
}

TEST_F(NotificationStreamTest, BeyondTheLimitA503WithRetryAfter) {
  Instance instance = start({{"NOTIFICATION_STREAMS", "2"}});
  SseClient one(instance.port, asAdmin()), two(instance.port, asAdmin());
  // Both replies are awaited before the third client connects, so that both places are surely
  // taken.
  ASSERT_EQ(one.Status(), 200);
  ASSERT_EQ(two.Status(), 200);
  SseClient three(instance.port, asAdmin());
  EXPECT_EQ(three.Status(), 503);
  EXPECT_EQ(three.Header("Retry-After"), "1");
  EXPECT_EQ(three.Body(), "Service Unavailable\n");

  // The streams still open go on.
  std::string customer = aCustomer();
  int64_t id = aNotification(customer);
  for (SseClient* open : {&one, &two}) {
    auto event = open->NextEvent(1s);
    ASSERT_TRUE(event);
    EXPECT_EQ(event->id, std::to_string(id));
  }

  // A client that goes frees its place.
  one.HangUp();
  int status = 0;
  // The server notices the hang-up in its own time, hence a try every 50 ms for up to 2 s. Each
  // client is a temporary that disconnects at the end of its statement, so no try keeps a place.
  for (auto until = Clock::now() + 2s; status != 200 && Clock::now() < until;) {
    std::this_thread::sleep_for(50ms);
    status = SseClient(instance.port, asAdmin()).Status();
  }
  EXPECT_EQ(status, 200) << "no place freed within 2 s of a hang-up";
}

TEST_F(NotificationStreamTest, AStopSignalEndsEveryStreamCleanly) {
  Instance instance = start();
  SseClient stream(instance.port, asAdmin()), other(instance.port, asAdmin());
  ASSERT_EQ(stream.Status(), 200);
  ASSERT_EQ(other.Status(), 200);
  int64_t id = aNotification(aCustomer());
  // The event's arrival shows that the instance had read the row before the signal. The other
  // stream is left unread until the last check.
  ASSERT_TRUE(stream.NextEvent(1s));

  auto signalled = Clock::now();
  instance.program->Signal(SIGTERM);
  EXPECT_TRUE(stream.EndsCleanly(5s)) << "the last chunk, then the connection closed";
  // EndsCleanly reads up to the close but leaves the events in the client, so the last check can
  // take one with a wait of 0 ms.
  EXPECT_TRUE(other.EndsCleanly(5s));
  EXPECT_EQ(instance.program->Wait(10s), 0) << instance.program->Err();
  EXPECT_LT(Clock::now() - signalled, 5s) << "open streams don't hold the stop";
  EXPECT_EQ(instance.program->Err().find("Failed"), std::string::npos) << instance.program->Err();
  // What was queued before the stop went out before the last chunk.
  EXPECT_EQ(other.NextEvent(0ms).value_or(Event{}).id, std::to_string(id));
}

TEST_F(NotificationStreamTest, ALastEventIDThatIsNoWholeNumberIs400) {
  Instance instance = start();
  // Signs, fractions, hex and trailing letters are refused, so 12abc is not read as 12. The last
  // value has 20 digits and exceeds the largest 64-bit integer, which has 19; it must be refused
  // too, not wrapped or clamped.
  for (const std::string value :
       {"abc", "-1", "1.5", "12abc", "0x10", "+5", "99999999999999999999"}) {
    SseClient stream(instance.port, asAdmin({{"Last-Event-ID", value}}));
    EXPECT_EQ(stream.Status(), 400) << value;
    EXPECT_EQ(stream.Body(), "Invalid Last-Event-ID\n") << value;
  }
}

TEST_F(NotificationStreamTest, OnlyAdministratorsMayListen) {
  Instance instance = start();
  std::string customer = aCustomer();
  struct Case {
    std::string who;
    Headers headers;
    int status;
    std::string body;
  };
  // No token gives 401, a valid token with the wrong role 403. The last case adds a malformed
  // Last-Event-ID and still expects 403, so the role must be checked before the header is parsed.
  const std::vector<Case> cases = {
      {"anonymous", {}, 401, "Authentication required\n"},
      {"customer",
       {{"Authorization", testsupport::BearerFor(customer, "verified_email")}},
       403,
       "Admin access required\n"},
      {"customer with Last-Event-ID",
       {{"Authorization", testsupport::BearerFor(customer, "verified_email")},
        {"Last-Event-ID", "not a number"}},
       403,
       "Admin access required\n"},
  };
  for (const Case& c : cases) {
    SseClient stream(instance.port, c.headers);
    EXPECT_EQ(stream.Status(), c.status) << c.who;
    EXPECT_EQ(stream.Body(), c.body) << c.who;
  }
}

}  // namespace
}  // namespace notificationstream
