#pragma once
// The gallery's handlers.
#include <cstdint>
#include <string>

#include "backend/http/json.h"
#include "backend/http/request.h"
#include "backend/http/response.h"
#include "backend/http/router.h"

namespace portfolio {

struct Tag {
  int64_t id = 0;
  std::string name;
  void WriteJson(http::JsonWriter& json) const;
};

void ListTags(http::ResponseWriter& w, http::Request& r);

// Mounts every route of the portfolio program.
void RegisterRoutes(http::Router& router);

}  // namespace portfolio
