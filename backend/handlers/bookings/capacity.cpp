#include "backend/handlers/bookings/capacity.h"

#include "backend/handlers/bookings/store/bookings_store.h"
#include "backend/http/status_error.h"

namespace bookings {
namespace {

// The first key of every day lock, so that they meet no other advisory lock.
constexpr int kDayLockSpace = 0x626b6364;

}  // namespace

void CheckCapacity(db::Tx& tx, const std::string& bookingID, long capacity) {
  if (store::HighestOccupation(tx, bookingID, kDayLockSpace) > capacity) {
    http::Fail(409, "Time slot not available");
  }
}

}  // namespace bookings
