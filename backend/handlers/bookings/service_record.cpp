#include "backend/handlers/bookings/service_record.h"

#include "backend/handlers/bookings/nullable.h"

namespace bookings {

void ServiceRecord::WriteJson(http::JsonWriter& json) const {
  json.BeginObject()
      .Member("id", id)
      .Member("name", name)
      .Member("description", description)
      .Member("price", price)
      .Member("duration_minutes", durationMinutes);
  if (isActive) json.Member("is_active", *isActive);
  json.EndObject();
}

ServiceRecord ReadServiceRecord(const pqxx::row& row) {
  ServiceRecord service;
  service.id = row[0].as<std::string>();
  service.name = Nullable<std::string>(row[1]);
  service.description = Nullable<std::string>(row[2]);
  service.price = Nullable<double>(row[3]);
  service.durationMinutes = Nullable<int64_t>(row[4]);
  return service;
}

ServiceRecord ReadStudioServiceRecord(const pqxx::row& row) {
  ServiceRecord service = ReadServiceRecord(row);
  service.isActive = row[5].as<bool>();
  return service;
}

}  // namespace bookings
