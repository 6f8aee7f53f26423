/*
 * Sends booking creations that carry an idempotency key and checks three things together: the
 * reply, its replay mark and the rows left in the database. The fixture adds one service, and its
 * helpers build a body, send it with a key and count the keys kept. Most tests make a first
 * request, change something, send a second one and compare booking and notification counts.
 * Customers are created afresh for each case, so key texts can be reused and counts start at zero.
 * The later tests cover concurrent duplicates, a client that hangs up, and the removal of expired
 * keys.
 */
#include <gtest/gtest.h>

#include <thread>

#include "tests/bookings_writes/fixtures.h"

namespace {

using namespace bookingswrites;
using namespace std::chrono_literals;
using nlohmann::json;

constexpr const char* kKeyHeader = "Idempotency-Key";

class IdempotencyTest : public BookingsTest {
 protected:
  void SetUp() override {
    BookingsTest::SetUp();
    // A skip or fatal failure in the base SetUp only returns from that function, so it is checked
    // here before the service is inserted.
    if (IsSkipped() || HasFatalFailure()) return;
    cut = aService("Cut", 40, 45);
  }

  // A booking of the cut the given time from now.
  std::string bookingIn(std::chrono::nanoseconds ahead, const std::string& notes = "") const {
    // The start is computed from the current time, so two calls can give different bytes. Tests
    // that repeat a request therefore build the body once and keep the string.
    json body{{"start_time", startIn(ahead)}, {"service_ids", {cut}}};
    if (!notes.empty()) body["notes"] = notes;
    return body.dump();
  }
  testsupport::Reply create(const std::string& userID, const std::string& key,
                            const std::string& body) {
    return send("POST", "/api/bookings", userID, body, {{kKeyHeader, key}});
  }
  // Counts rows whatever their age, so an expired key that has not been removed yet is still
  // included.
  static long keysOf(const std::string& userID) {
    return count("SELECT COUNT(*) FROM idempotency_keys WHERE user_id = $1", userID);
  }
  static bool replayed(const testsupport::Reply& reply) {
    return reply.headers.Get("Idempotent-Replayed") == "true";
  }

  std::string cut;
};

TEST_F(IdempotencyTest, ARepeatedKeyGetsTheKeptReplyOnlyForItsCallerAndBodyUntilItExpires) {
  struct Case {
    std::string name;
    // How the second request differs from the first. The flags combine: another body after expiry
    // sets two of them.
    bool otherCaller, otherBody, expired, keyless;
    int status;
    bool replay;
    // Bookings of the first caller after both requests: 1 if the second is replayed, refused or
    // made by someone else, 2 if it ran for the same caller.
    long firstCallersBookings;
  } cases[] = {
      {"same caller, key and body", false, false, false, false, 201, true, 1},
      {"same key, another body", false, true, false, false, 422, false, 1},
      {"another caller, same key and body", true, false, false, false, 201, false, 1},
      {"same key and body after expiry", false, false, true, false, 201, false, 2},
      {"same key, another body after expiry", false, true, true, false, 201, false, 2},
      {"same body without the key", false, false, false, true, 201, false, 2},
  };
  std::string one = bookingIn(72h, "first"), two = bookingIn(96h, "second");
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::string first = aCustomer(), other = aCustomer();
    auto original = create(first, "order-1", one);
    ASSERT_EQ(original.status, 201) << original.body;
    EXPECT_FALSE(replayed(original)) << "a first request is not a replay";
    // Ageing the stored row stands in for waiting. The table expects a key 25 hours old to be past
    // its time on the fixture's server.
    if (c.expired) {
      scratch().Query({},
                      "UPDATE idempotency_keys SET created_at = now() - interval '25 hours' "
                      "WHERE user_id = $1",
                      first);
    }

    std::string caller = c.otherCaller ? other : first;
    const std::string& body = c.otherBody ? two : one;
    auto again =
        c.keyless ? send("POST", "/api/bookings", caller, body) : create(caller, "order-1", body);

    EXPECT_EQ(again.status, c.status) << again.body;
    EXPECT_EQ(replayed(again), c.replay) << "Idempotent-Replayed marks only a kept reply";
    // Three outcomes are told apart: a replay must match the original exactly, a 201 without
    // replay must carry a new id, and what remains is the 422 refusal.
    if (c.replay) {
      EXPECT_EQ(again.body, original.body) << "the kept reply comes back byte for byte";
      EXPECT_EQ(again.headers.Get("Content-Type"), "application/json") << "as first sent";
    } else if (c.status == 201) {
      EXPECT_NE(json::parse(again.body)["id"], json::parse(original.body)["id"])
          << "a request that runs makes its own booking";
    } else {
      EXPECT_EQ(again.body, "Idempotency-Key reused with a different request\n");
    }
    EXPECT_EQ(bookingsOf(first), c.firstCallersBookings) << "bookings of the key's first caller";
    // A replay or a refusal must not notify again, so this count moves in step with the bookings.
    EXPECT_EQ(notificationsOf(first, "pending_booking"), c.firstCallersBookings)
        << "one notification per booking made";
    EXPECT_EQ(bookingsOf(other), c.otherCaller ? 1 : 0) << "another caller's key is its own";
  }
}

TEST_F(IdempotencyTest, KeysAreOneHeaderOfOneTo255VisibleAsciiCharacters) {
  std::string visible;
  // There are 94 characters from '!' to '~', so the index wraps at 94. The 255 characters run
  // through the whole range twice and then on to 'c' (254 % 94 = 66, and '!' + 66 is 'c').
  for (int i = 0; i < 255; ++i) visible += static_cast<char>('!' + i % ('~' - '!' + 1));
  struct Case {
    std::string name;
    Headers keys;
    int status;
  } cases[] = {
      {"empty", {{kKeyHeader, ""}}, 400},
      {"256 characters", {{kKeyHeader, std::string(256, 'k')}}, 400},
      {"inner space", {{kKeyHeader, "order 1"}}, 400},
      {"inner tab", {{kKeyHeader, "order\t1"}}, 400},
      {"non-ASCII", {{kKeyHeader, "caf\xc3\xa9"}}, 400},
      {"two headers", {{kKeyHeader, "a"}, {kKeyHeader, "b"}}, 400},
      {"lower-case name, one character", {{"idempotency-key", "k"}}, 201},
      {"255 visible characters", {{kKeyHeader, visible}}, 201},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::string customer = aCustomer();
    auto reply = send("POST", "/api/bookings", customer, bookingIn(72h), c.keys);
    EXPECT_EQ(reply.status, c.status) << reply.body;
    if (c.status == 400) {
      EXPECT_EQ(reply.body, "Invalid Idempotency-Key\n") << "the refusal";
    }
    EXPECT_EQ(bookingsOf(customer), c.status == 201 ? 1 : 0) << "a refused key books nothing";
    EXPECT_EQ(keysOf(customer), c.status == 201 ? 1 : 0) << "a refused key is not kept";
  }
  // This request has two faults, no caller and an empty key. Getting 401 and not 400 shows which
  // check comes first.
  auto anonymous = send("POST", "/api/bookings", "", bookingIn(72h), {{kKeyHeader, ""}});
  EXPECT_EQ(anonymous.status, 401) << "identity is asked for before the key is looked at";
}

// Each case fails at a different stage, from the missing token to a database error during the
// insert. The same key is then sent with a good body; had the failure been kept, that retry would
// be replayed or refused with 422.
TEST_F(IdempotencyTest, ARefusedFirstRequestKeepsNothingSoACorrectedRetryRuns) {
  struct Case {
    std::string name;
    // One owed deposit brings in the 48-hour rule, which a start 24 hours ahead breaks.
    int depositsOwed;
    bool token;
    std::string body;
    bool failNotification;
    int status;
  } cases[] = {
      {"no token", 0, false, bookingIn(72h), false, 401},
      {"undecodable body", 0, true, "not json", false, 400},
      {"start in the past", 0, true, bookingIn(-1h), false, 400},
      {"48-hour rule, inside the transaction", 1, true, bookingIn(24h), false, 400},
      {"database failure", 0, true, bookingIn(72h), true, 500},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::string customer = aCustomer(c.depositsOwed);
    {
      // Installed in every case, but with the condition "false" it refuses no row. The block ends
      // before the retry, which has to insert a notification itself.
      auto failing = Refuse("INSERT", "admin_notifications", c.failNotification ? "true" : "false");
      auto refused = create(c.token ? customer : "", "retry-me", c.body);
      EXPECT_EQ(refused.status, c.status) << refused.body;
    }
    EXPECT_EQ(keysOf(customer), 0) << "nothing is kept for a refused request";
    EXPECT_EQ(bookingsOf(customer), 0) << "nor is a booking left";

    auto corrected = create(customer, "retry-me", bookingIn(72h));
    EXPECT_EQ(corrected.status, 201) << corrected.body;
    EXPECT_FALSE(replayed(corrected)) << "the corrected retry runs";
    EXPECT_EQ(bookingsOf(customer), 1) << "and books once";
    EXPECT_EQ(keysOf(customer), 1) << "its reply is kept";
  }
}

TEST_F(IdempotencyTest, ConcurrentDuplicatesOnTwoInstancesMakeOneBookingAndAllGetItsReply) {
  std::string customer = aCustomer();
  std::string body = bookingIn(72h);
  // Two programs on one database; the first insert is held so the others arrive meanwhile.
  BookingsInstance one({}), two({});
  auto slow = Slow("INSERT", "bookings", "true");
  constexpr int kRequests = 16;
  // Sized before the threads start, so each one writes its own element and the vector never
  // reallocates under them; no lock is needed.
  std::vector<testsupport::Reply> replies(kRequests);
  std::vector<std::thread> threads;
  for (int i = 0; i < kRequests; ++i) {
    // The index is captured by value because the loop goes on changing it. The rest is captured by
    // reference and outlives the threads, which are joined below.
    threads.emplace_back([&, i] {
      // Odd requests go to one instance and even ones to the other, eight each, so a lock held
      // inside a single process would not be enough to pass.
      replies[i] = sendTo(i % 2 ? one.server() : two.server(), "POST", "/api/bookings", customer,
                          body, {{kKeyHeader, "tap-twice"}});
    });
  }
  for (auto& thread : threads) thread.join();

  int firsts = 0;
  for (const auto& reply : replies) {
    EXPECT_EQ(reply.status, 201) << reply.body;
    EXPECT_EQ(reply.body, replies[0].body) << "every duplicate gets the one booking";
    if (!replayed(reply)) ++firsts;
  }
  EXPECT_EQ(firsts, 1) << "one request ran, the others waited for its reply";
  EXPECT_EQ(bookingsOf(customer), 1) << "one booking";
  EXPECT_EQ(serviceLinesOf(customer), 1) << "with its one line";
  EXPECT_EQ(notificationsOf(customer, "pending_booking"), 1) << "and one notification";
}

// The two cases hang up on either side of the commit. Before it the work must be rolled back and
// the retry runs; after it the kept reply must come back. Either way one booking stands.
TEST_F(IdempotencyTest, AClientThatLostItsConnectionRetriesAndBooksOnce) {
  struct Case {
    std::string name;
    bool beforeCommit;
  } cases[] = {{"while the booking is being written", true},
               {"after the booking was committed", false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::string customer = aCustomer();
    std::string body = bookingIn(72h);
    // Built once and used for both sends, so the retry matches the lost request in key, caller and
    // body.
    Headers headers = headersFor(customer, body, {{kKeyHeader, "flaky-network"}});
    {
      // Optional because only the first case needs the trigger. It goes at the end of the block,
      // so the retry's own notification insert is not slowed by the two-second sleep.
      std::optional<TestTrigger> held;
      if (c.beforeCommit) {
        held.emplace("INSERT", "admin_notifications", "true", "PERFORM pg_sleep(2); RETURN NEW;");
      }
      testsupport::UnreadRequest lost(server_->Port(), "POST", "/api/bookings", headers, body);
      if (c.beforeCommit) {
        // The request is inside its transaction once its booking row exists there.
        for (int i = 0; i < 200 && count("SELECT COUNT(*) FROM pg_stat_activity WHERE query "
                                         "LIKE $1 AND state = 'active'",
                                         "INSERT INTO admin_notifications%") == 0;
             ++i) {
          std::this_thread::sleep_for(10ms);
        }
      } else {
        // This count runs outside the request's transaction and sees only committed rows, so a
        // result of 1 proves the commit has happened.
        for (int i = 0; i < 200 && bookingsOf(customer) == 0; ++i) {
          std::this_thread::sleep_for(10ms);
        }
        ASSERT_EQ(bookingsOf(customer), 1) << "the first request committed its booking";
      }
      lost.HangUp();
    }

    auto retry = server_->Send("POST", "/api/bookings", headers, body);
    EXPECT_EQ(retry.status, 201) << retry.body;
    EXPECT_EQ(replayed(retry), !c.beforeCommit)
        << "a committed booking's reply comes back; a rolled-back one is made by the retry";
    EXPECT_EQ(bookingsOf(customer), 1) << "one booking either way";
    EXPECT_EQ(notificationsOf(customer, "pending_booking"), 1) << "and one notification";
    // Comparing with the stored id catches a reply that names a booking which was rolled back.
    EXPECT_EQ(json::parse(retry.body)["id"],
              scratch()
                  .Query({}, "SELECT id FROM bookings WHERE user_id = $1", customer)[0][0]
                  .as<std::string>())
        << "the reply names the booking that stands";
  }
}

TEST_F(IdempotencyTest, KeysLastTheSettingsHoursAndExpiredOnesGoAFewAtATime) {
  BookingsInstance hourly(bookings::WriteSettings{std::nullopt, std::chrono::hours(1)});
  std::string customer = aCustomer();
  std::string body = bookingIn(72h);
  // Hides the fixture's create, which sends to the default server; this one fixes the hourly
  // server, customer, body and key.
  auto create = [&] {
    return sendTo(hourly.server(), "POST", "/api/bookings", customer, body,
                  {{kKeyHeader, "hourly"}});
  };
  ASSERT_EQ(create().status, 201);
  scratch().Query({}, "UPDATE idempotency_keys SET created_at = now() - interval '50 minutes'");
  EXPECT_TRUE(replayed(create())) << "50 minutes old: still kept under a 1-hour setting";
  // Sets the age afresh from now, so it does not add to the 50 minutes set above.
  scratch().Query({}, "UPDATE idempotency_keys SET created_at = now() - interval '61 minutes'");
  auto late = create();
  EXPECT_EQ(late.status, 201) << late.body;
  EXPECT_FALSE(replayed(late)) << "61 minutes old: gone";
  // One booking from the first call and one from the late retry; the replay in between added none.
  EXPECT_EQ(bookingsOf(customer), 2) << "the late retry booked again";

  std::string others = aCustomer();
  // Fifty keys two hours old, twice the one-hour setting, belonging to a customer who sends
  // nothing. Only the cleanup done for someone else's request can remove them.
  scratch().Query({},
                  "INSERT INTO idempotency_keys (user_id, key, fingerprint, status, body, "
                  "created_at) SELECT $1, 'old-' || n, 'f', 201, '{}', now() - interval '2 hours' "
                  "FROM generate_series(1, 50) AS n",
                  others);
  // A key not seen before makes the request run and store a row, the moment at which expired ones
  // are removed.
  auto removing =
      sendTo(hourly.server(), "POST", "/api/bookings", customer, body, {{kKeyHeader, "fresh"}});
  ASSERT_EQ(removing.status, 201) << removing.body;
  long left = keysOf(others);
  EXPECT_LT(left, 50) << "a new key removes expired ones";
  EXPECT_GT(left, 0) << "but only a bounded batch in its transaction";
}

}  // namespace
