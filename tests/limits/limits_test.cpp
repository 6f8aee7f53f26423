// What one anonymous caller can cost the service, through the real routes on the scratch
// database: input that would grow a statement's cost is refused before any statement runs,
// and a flood of searches holds at most its share of the pool, so the routes beside it keep
// their connections and their deadlines.
//
// Both programs' routes and readiness are served here on one small pool. In production the
// bookings program has a pool of its own; here its routes compete with the searches for the
// same connections, as the lookup, the uploads and readiness do in the gallery's program.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <pqxx/pqxx>
#include <string>
#include <thread>
#include <vector>

#include "backend/ops/health.h"
#include "tests/support/routes.h"

namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

constexpr int kPoolSize = 6;             // the searches' share: 3 hold, 3 wait
constexpr auto kSearchBound = 2000ms;    // the searches' statement bound (the default)
constexpr auto kAtOnce = 1000ms;         // far below any statement bound
constexpr auto kBesideTheFlood = 600ms;  // far below a search's hold on a connection
constexpr auto kRefusedAtOnce = 300ms;

struct Timed {
  testsupport::Reply reply;
  Clock::duration took;
};

long long ms(Clock::duration d) {
  return std::chrono::duration_cast<std::chrono::milliseconds>(d).count();
}

class LimitsTest : public testsupport::DatabaseTest {
 protected:
  void SetUp() override {
    DatabaseTest::SetUp();
    if (IsSkipped() || HasFatalFailure()) return;
    db::PoolOptions options;
    options.connectionString = db::ScratchConnectionString();
    options.size = kPoolSize;
    pool_ = std::make_shared<db::ConnectionPool>(options);

    portfolio::Deps gallery = testsupport::GalleryDeps();
    gallery.DB = pool_;
    gallery.PublicReadShare = {0.5, kSearchBound};
    portfolio::RegisterRoutes(router_, gallery);
    bookings::Deps bookings = testsupport::BookingsDeps();
    bookings.DB = pool_;
    bookings::RegisterRoutes(router_, bookings);
    ops::RegisterHealth(router_, {ops::DatabaseCheck(pool_)}, nullptr);
    server_ = std::make_unique<testsupport::TestServer>(router_);

    customer_ = Scratch()
                    .Query({},
                           "INSERT INTO users (account_role) VALUES ('verified_email') "
                           "RETURNING id")[0][0]
                    .as<std::string>();
    std::string service = Scratch()
                              .Query({},
                                     "INSERT INTO services (name, price, duration_minutes) "
                                     "VALUES ('Cut', 40, 45) RETURNING id")[0][0]
                              .as<std::string>();
    booking_ = Scratch()
                   .Query({},
                          "INSERT INTO bookings (user_id, start_time) "
                          "VALUES ($1, now() + interval '3 days') RETURNING id",
                          customer_)[0][0]
                   .as<std::string>();
    Scratch().Query({}, "INSERT INTO booking_services (booking_id, service_id) VALUES ($1, $2)",
                    booking_, service);
    Scratch().Query({},
                    "INSERT INTO images (url, thumbnail_url, tag_names) VALUES "
                    "('http://s/portfolio/1700000000000000001.jpg', "
                    "'http://s/portfolio/1700000000000000001_thumb.jpg', '{nature:forest}')");
  }
  void TearDown() override {
    server_.reset();
    DatabaseTest::TearDown();
  }

  Timed send(const std::string& target,
             const std::vector<std::pair<std::string, std::string>>& headers = {}) {
    auto start = Clock::now();
    auto reply = server_->Send("GET", target, headers);
    return {std::move(reply), Clock::now() - start};
  }
  Timed bookingDetail() {
    return send("/api/bookings/" + booking_,
                {{"Authorization", testsupport::BearerFor(customer_, "verified_email")}});
  }

  // For a while: the booking's detail and readiness in turn, each reply with its time.
  std::vector<Timed> bookingsTraffic(Clock::duration lasting) {
    std::vector<Timed> out;
    for (auto end = Clock::now() + lasting; Clock::now() < end;) {
      out.push_back(bookingDetail());
      out.push_back(send("/readyz"));
      std::this_thread::sleep_for(20ms);
    }
    return out;
  }

  void expectServedInTime(const std::vector<Timed>& replies, Clock::duration bound) {
    EXPECT_GE(replies.size(), 10u) << "the traffic beside ran";
    for (const Timed& t : replies) {
      EXPECT_EQ(t.reply.status, 200) << t.reply.body;
      EXPECT_LT(t.took, bound) << "took " << ms(t.took) << " ms: " << t.reply.body;
    }
  }

  std::shared_ptr<db::ConnectionPool> pool_;
  http::Router router_;
  std::unique_ptr<testsupport::TestServer> server_;
  std::string customer_, booking_;
};

TEST_F(LimitsTest, AFilterBombIsRefusedAtOnceWhileReadinessAndABookingAnswer) {
  // 450 filters in a 6.7 KB URL, no token: once a 15 s statement holding a connection.
  std::string bomb = "/api/portfolio/filters?tag=a";
  for (int i = 0; i < 450; ++i) bomb += "&filter[c" + std::to_string(i) + "]=v";

  std::atomic<bool> stop{false};
  std::vector<std::future<std::vector<Timed>>> bombers;
  for (int b = 0; b < 4; ++b) {
    bombers.push_back(std::async(std::launch::async, [&] {
      std::vector<Timed> out;
      while (!stop) {
        out.push_back(send(bomb));
        std::this_thread::sleep_for(10ms);
      }
      return out;
    }));
  }
  std::this_thread::sleep_for(100ms);
  std::vector<Timed> beside = bookingsTraffic(1500ms);
  stop = true;
  for (auto& bomber : bombers) {
    for (const Timed& t : bomber.get()) {
      EXPECT_EQ(t.reply.status, 400);
      EXPECT_EQ(t.reply.body, "input exceeds maximum of 16 filter parameters\n");
      EXPECT_LT(t.took, kAtOnce) << "took " << ms(t.took) << " ms";
    }
  }
  expectServedInTime(beside, kAtOnce);
}

TEST_F(LimitsTest, ASearchFloodHoldsItsShareAndTheBookingsBesideItKeepTheirDeadline) {
  // Every search waits on the gallery's tables until its statement bound ends it.
  pqxx::connection locker(db::ScratchConnectionString());
  pqxx::work lock(locker);
  lock.exec(
      "LOCK TABLE images, image_tags, image_facets, image_categories, tags "
      "IN ACCESS EXCLUSIVE MODE");

  const std::vector<std::string> searches = {
      "/api/portfolio/images?tags=nature:forest,a,b", "/api/portfolio/filters?tag=for",
      "/api/portfolio/tags?q=na", "/api/portfolio/images?tag=for&filter%5Bnature%5D=forest"};
  std::atomic<bool> stop{false};
  std::vector<std::future<std::vector<Timed>>> flood;
  for (int f = 0; f < 10; ++f) {
    flood.push_back(std::async(std::launch::async, [&, f] {
      std::vector<Timed> out;
      for (int i = f; !stop; ++i) {
        out.push_back(send(searches[i % searches.size()]));
        std::this_thread::sleep_for(50ms);
      }
      return out;
    }));
  }
  std::this_thread::sleep_for(300ms);  // the share fills

  // The searches waiting on the lock, sampled while the bookings traffic runs beside them.
  auto beside = std::async(std::launch::async, [&] { return bookingsTraffic(3s); });
  pqxx::connection monitor(db::ScratchConnectionString());
  int most = 0;
  while (beside.wait_for(0s) != std::future_status::ready) {
    pqxx::nontransaction look(monitor);
    int waiting = look.exec1(
                          "SELECT COUNT(*) FROM pg_stat_activity WHERE datname = "
                          "current_database() AND wait_event_type = 'Lock' AND backend_type = "
                          "'client backend'")[0]
                      .as<int>();
    most = std::max(most, waiting);
    std::this_thread::sleep_for(50ms);
  }
  stop = true;
  std::vector<Timed> bookingsReplies = beside.get();
  int refused = 0, cut = 0;
  for (auto& searcher : flood) {
    for (const Timed& t : searcher.get()) {
      if (t.reply.status == 503) {
        ++refused;
        EXPECT_EQ(t.reply.body, "Service Unavailable\n");
        EXPECT_EQ(t.reply.headers.Get("Retry-After"), "1");
        EXPECT_LT(t.took, kRefusedAtOnce) << "a full share refuses at once";
        continue;
      }
      ++cut;
      EXPECT_EQ(t.reply.status, 500) << t.reply.body;
      // At most a wait in line for one holder, then its own statement.
      EXPECT_LT(t.took, 2 * kSearchBound + 1s) << "took " << ms(t.took) << " ms";
    }
  }
  lock.abort();

  EXPECT_EQ(most, kPoolSize / 2) << "the searches held their share of the pool, and no more";
  EXPECT_GT(refused, 0);
  EXPECT_GT(cut, 0);
  expectServedInTime(bookingsReplies, kBesideTheFlood);
  for (const std::string& search : searches) {
    EXPECT_EQ(send(search).reply.status, 200) << search << ": every place was given back";
  }
}

}  // namespace
