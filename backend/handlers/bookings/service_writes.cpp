// POST, PUT and DELETE /api/services: the studio keeps its catalogue. A service
// is never removed, only made inactive: booking lines refer to it.
#include "backend/handlers/bookings/bookings.h"
#include "backend/handlers/bookings/service_record.h"
#include "backend/handlers/bookings/store/studio_store.h"
#include "backend/handlers/bookings/studio_requests.h"

namespace bookings {
namespace {

// The written service, or 404 when no row has the id.
ServiceRecord writtenService(const std::optional<ServiceRecord>& service) {
  if (!service) http::Fail(404, "Service not found");
  return *service;
}

// The path's service id, when it can name a service at all.
std::string serviceID(const http::Request& r) {
  std::string id = r.PathValue("id");
  if (id.empty() || !IsStorableText(id)) http::Fail(404, "Service not found");
  return id;
}

}  // namespace

void CreateServiceHandler::operator()(http::ResponseWriter& w, http::Request& r) const {
  ServiceFields fields = ParseNewService(r.ReadBody());
  http::WriteJSONValue(w, writtenService(store::InsertService(*DB, r.Ctx(), fields)), 201);
}

void UpdateServiceHandler::operator()(http::ResponseWriter& w, http::Request& r) const {
  const std::string id = serviceID(r);
  ServiceFields fields = ParseServiceUpdate(r.ReadBody());
  http::WriteJSONValue(w, writtenService(store::UpdateService(*DB, r.Ctx(), id, fields)), 200);
}

void DeactivateServiceHandler::operator()(http::ResponseWriter& w, http::Request& r) const {
  const std::string id = serviceID(r);
  http::WriteJSONValue(w, writtenService(store::DeactivateService(*DB, r.Ctx(), id)), 200);
}

}  // namespace bookings
