// Which ids the live feed still waits for: ids commit in any order, and some never do.
#include <gtest/gtest.h>

#include "backend/handlers/bookings/delivered_ids.h"

namespace {

using bookings::DeliveredIDs;
using namespace std::chrono_literals;

TEST(DeliveredIDsTest, BeginsAtTheTopAndWaitsForTheGapsBelowIt) {
  struct Case {
    std::vector<int64_t> present;
    // How many ids, counted down from the highest, are searched for gaps. With 100 and 5 these are
    // 96 to 100, so 97 and 99 are missing and 95 is not waited for. A window reaching below 1 is
    // cut there: {2, 5} with 256 misses only 1, 3 and 4.
    int64_t window;
    int64_t highest;
    std::vector<int64_t> missing;
  };
  const std::vector<Case> cases = {
      {{}, 256, 0, {}},
      {{1, 2, 3}, 256, 3, {}},
      {{2, 5}, 256, 5, {1, 3, 4}},
      {{96, 98, 100}, 5, 100, {97, 99}},  // the window starts above 95
  };
  for (const Case& c : cases) {
    DeliveredIDs ids;
    ids.Begin(c.present, c.window, DeliveredIDs::Clock::now());
    EXPECT_TRUE(ids.Begun());
    EXPECT_EQ(ids.Highest(), c.highest) << ::testing::PrintToString(c.present);
    EXPECT_EQ(ids.Missing(), c.missing) << ::testing::PrintToString(c.present);
  }
}

TEST(DeliveredIDsTest, TakesEachIdOnceWhateverTheOrder) {
  auto now = DeliveredIDs::Clock::now();
  DeliveredIDs ids;
  ids.Begin({10}, 256, now);
  ASSERT_EQ(ids.Missing().size(), 9u);
  // Time is passed in, so the wait is stepped over without sleeping.
  ids.Expire(now + DeliveredIDs::kMissingWait + 1s);
  EXPECT_TRUE(ids.Missing().empty()) << "gaps found at the start are given up in time too";

  EXPECT_TRUE(ids.Take(13, now)) << "above the highest";
  EXPECT_EQ(ids.Missing(), (std::vector<int64_t>{11, 12}));
  EXPECT_FALSE(ids.Take(13, now)) << "delivered before";
  EXPECT_FALSE(ids.Take(10, now)) << "delivered before";
  EXPECT_TRUE(ids.Take(12, now)) << "committed late";
  EXPECT_FALSE(ids.Take(12, now));
  EXPECT_EQ(ids.Missing(), std::vector<int64_t>{11});
  EXPECT_EQ(ids.Highest(), 13);

  // Makes 14 missing a minute later than 11. At the expiry below, 11 has waited one second too
  // long, while 14 is still 59 seconds short of the limit.
  ids.Take(15, now + 1min);
  ids.Expire(now + DeliveredIDs::kMissingWait + 1s);
  EXPECT_EQ(ids.Missing(), std::vector<int64_t>{14}) << "11 waited too long: it rolled back";
  EXPECT_FALSE(ids.Take(11, now + 3min)) << "given up";
}

TEST(DeliveredIDsTest, AJumpBeyondTheMostRememberedIsNoGap) {
  auto now = DeliveredIDs::Clock::now();
  DeliveredIDs ids;
  ids.Begin({1}, 256, now);
  // Leaves kMostMissing + 1 ids between, one too many, so none is remembered. The highest still
  // moves up: the next take skips a single id, and only that one is missing.
  EXPECT_TRUE(ids.Take(1 + DeliveredIDs::kMostMissing + 2, now));
  EXPECT_TRUE(ids.Missing().empty());
  EXPECT_TRUE(ids.Take(1 + DeliveredIDs::kMostMissing + 4, now));
  EXPECT_EQ(ids.Missing().size(), 1u);
}

}  // namespace
