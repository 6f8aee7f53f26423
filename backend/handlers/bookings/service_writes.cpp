// POST, PUT and DELETE /api/services: the studio keeps its catalogue. A service
// is never removed, only made inactive: booking lines refer to it.
#include "backend/handlers/bookings/bookings.h"
#include "backend/handlers/bookings/service_record.h"
#include "backend/handlers/bookings/studio_requests.h"
#include "backend/logger/logger.h"

namespace bookings {
namespace {

const std::string kInsertService =
    std::string(
        "INSERT INTO services (name, description, price, duration_minutes) "
        "VALUES ($1, $2, $3::numeric, $4::integer) RETURNING ") +
    kStudioServiceColumns;
// Absent members (NULL parameters) keep their column.
const std::string kUpdateService =
    std::string(
        "UPDATE services SET name = COALESCE($2, name), "
        "description = COALESCE($3, description), price = COALESCE($4::numeric, price), "
        "duration_minutes = COALESCE($5::integer, duration_minutes), updated_at = now() "
        "WHERE id = $1 RETURNING ") +
    kStudioServiceColumns;
const std::string kDeactivateService =
    std::string(
        "UPDATE services SET is_active = false, updated_at = now() WHERE id = $1 "
        "RETURNING ") +
    kStudioServiceColumns;

// The written service, or 404 when no row has the id.
ServiceRecord writtenService(const pqxx::result& rows) {
  if (rows.empty()) http::Fail(404, "Service not found");
  return http::OrFailInternal("Failed to read the written service",
                              [&] { return ReadStudioServiceRecord(rows[0]); });
}

// A number bound as text: the statement runner checks optional texts only.
std::optional<std::string> asText(const std::optional<int64_t>& number) {
  if (!number) return std::nullopt;
  return std::to_string(*number);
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
  pqxx::result rows = http::OrFailInternal("Failed to create service", [&] {
    return DB->Query(r.Ctx(), kInsertService, fields.name, fields.description, fields.price,
                     asText(fields.durationMinutes));
  });
  http::WriteJSONValue(w, writtenService(rows), 201);
}

void UpdateServiceHandler::operator()(http::ResponseWriter& w, http::Request& r) const {
  const std::string id = serviceID(r);
  ServiceFields fields = ParseServiceUpdate(r.ReadBody());
  pqxx::result rows =
      http::OrFailInternal(logger::Sprintf("Failed to update service %s", id.c_str()), [&] {
        return DB->Query(r.Ctx(), kUpdateService, id, fields.name, fields.description, fields.price,
                         asText(fields.durationMinutes));
      });
  http::WriteJSONValue(w, writtenService(rows), 200);
}

void DeactivateServiceHandler::operator()(http::ResponseWriter& w, http::Request& r) const {
  const std::string id = serviceID(r);
  pqxx::result rows =
      http::OrFailInternal(logger::Sprintf("Failed to deactivate service %s", id.c_str()),
                           [&] { return DB->Query(r.Ctx(), kDeactivateService, id); });
  http::WriteJSONValue(w, writtenService(rows), 200);
}

}  // namespace bookings
