#include "backend/handlers/bookings/advance_notice.h"

namespace bookings {
namespace {

using namespace std::chrono;

constexpr double kPenaltyBelowHours = 12;
constexpr double kLateNoticeBelowHours = 24;

}  // namespace

bool NeedsMoreNotice(int depositsRequired, timeutil::Nanos start, timeutil::Nanos now) {
  return depositsRequired > 0 && start < now + kNoticeForDepositors;
}

double HoursUntil(timeutil::Nanos start, timeutil::Nanos now) {
  // Whole hours plus the remainder as a fraction, so large spans keep their
  // nanoseconds where a single division would round them away.
  nanoseconds left = start - now;
  auto whole = duration_cast<hours>(left);
  nanoseconds rest = left - whole;
  return static_cast<double>(whole.count()) +
         static_cast<double>(rest.count()) / static_cast<double>(nanoseconds(hours(1)).count());
}

LateCancellation LateCancellationFor(timeutil::Nanos start, timeutil::Nanos now) {
  double left = HoursUntil(start, now);
  if (left < kPenaltyBelowHours) return LateCancellation::Penalty;
  if (left < kLateNoticeBelowHours) return LateCancellation::Notice;
  return LateCancellation::None;
}

}  // namespace bookings
