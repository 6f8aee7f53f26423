/*
 * Writes a service as a JSON object in which is_active appears only when set, while the other
 * members are written regardless.
 */
#include "backend/handlers/bookings/service_record.h"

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

}  // namespace bookings
