/*
 * Checks the time rules for bookings on both sides of their thresholds, one nanosecond apart,
 * against a fixed current time.
 */
#include "backend/handlers/bookings/advance_notice.h"

#include <gtest/gtest.h>

namespace {

using namespace std::chrono;
using bookings::LateCancellation;

// Carries a fraction of a second, so a rule that cut its times to whole seconds or hours would
// show at the thresholds.
const timeutil::Nanos kNow = sys_days{2030y / 6 / 15} + 9h + 17min + 3s + 250ms;

TEST(NoticeRuleTest, DepositorsBookAtLeast48HoursAhead) {
  // The limit itself is allowed: 48 hours pass, one nanosecond less does not. With zero or
  // negative deposits there is no limit, so even 1ns ahead is accepted.
  struct Case {
    int deposits;
    nanoseconds ahead;
    bool refused;
  } cases[] = {
      {1, 24h, true}, {1, 48h - 1ns, true}, {1, 48h, false}, {1, 48h + 1ns, false}, {3, 96h, false},
      {6, 0h, true},  {0, 24h, false},      {0, 1ns, false}, {-3, 1h, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << c.deposits << " deposits, " << c.ahead.count() << "ns");
    EXPECT_EQ(bookings::NeedsMoreNotice(c.deposits, kNow + c.ahead, kNow), c.refused);
  }
}

TEST(LateCancellationTest, StrictThresholds) {
  // Exactly 24 hours left is still None and exactly 12 hours is still Notice. The start 200 years
  // back remains within the range of 64-bit nanoseconds counted from 1970.
  struct Case {
    nanoseconds left;
    LateCancellation want;
  } cases[] = {
      {72h, LateCancellation::None},         {24h, LateCancellation::None},
      {24h - 1ns, LateCancellation::Notice}, {18h, LateCancellation::Notice},
      {12h, LateCancellation::Notice},       {12h - 1ns, LateCancellation::Penalty},
      {6h, LateCancellation::Penalty},       {0h, LateCancellation::Penalty},
      {-2h, LateCancellation::Penalty},      {-hours(24 * 365 * 200), LateCancellation::Penalty},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << c.left.count() << "ns left");
    EXPECT_EQ(bookings::LateCancellationFor(kNow + c.left, kNow), c.want);
  }
}

TEST(LateCancellationTest, HoursKeepTheFraction) {
  EXPECT_DOUBLE_EQ(bookings::HoursUntil(kNow + 90min, kNow), 1.5);
  EXPECT_DOUBLE_EQ(bookings::HoursUntil(kNow - 90min, kNow), -1.5);
  EXPECT_DOUBLE_EQ(bookings::HoursUntil(kNow, kNow), 0);
  // One nanosecond short of 12 hours must not round up to 12.
  EXPECT_LT(bookings::HoursUntil(kNow + 12h - 1ns, kNow), 12.0);
}

}  // namespace
