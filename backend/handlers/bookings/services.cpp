// GET /api/services: the catalogue of the services a customer can book.
#include "backend/handlers/bookings/bookings.h"
#include "backend/handlers/bookings/service_record.h"

namespace bookings {
namespace {

const std::string kActiveServices = std::string("SELECT ") + kServiceRecordColumns +
                                    " FROM services WHERE is_active ORDER BY name, id";

}  // namespace

void ListServicesHandler::operator()(http::ResponseWriter& w, http::Request& r) const {
  std::vector<ServiceRecord> services = http::OrFailInternal("Failed to fetch services", [&] {
    std::vector<ServiceRecord> out;
    for (const auto& row : DB->Query(r.Ctx(), kActiveServices)) {
      out.push_back(ReadServiceRecord(row));
    }
    return out;
  });
  http::WriteJSONValue(w, services, 200);
}

}  // namespace bookings
