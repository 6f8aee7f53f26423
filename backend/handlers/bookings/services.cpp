// GET /api/services: the catalogue of the services a customer can book.
#include "backend/handlers/bookings/bookings.h"
#include "backend/handlers/bookings/store/studio_store.h"

namespace bookings {

void ListServicesHandler::operator()(http::ResponseWriter& w, http::Request& r) const {
  http::WriteJSONValue(w, store::ActiveServices(*DB, r.Ctx()), 200);
}

}  // namespace bookings
