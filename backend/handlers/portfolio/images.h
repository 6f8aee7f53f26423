#pragma once
// The gallery's handlers.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "backend/timeutil/time.h"

#include "backend/http/json.h"
#include "backend/http/request.h"
#include "backend/http/response.h"
#include "backend/http/router.h"

namespace portfolio {

// One picture of the gallery.
struct Image {
  std::string id;
  std::string url;
  std::string thumbnailUrl;
  std::optional<std::vector<std::string>> tagNames;  // null when the upload named none
  timeutil::Time createdAt;
  void WriteJson(http::JsonWriter& json) const;
};

struct Tag {
  int64_t id = 0;
  std::string name;
  void WriteJson(http::JsonWriter& json) const;
};

void ListTags(http::ResponseWriter& w, http::Request& r);

// Mounts every route of the portfolio program.
void RegisterRoutes(http::Router& router);

}  // namespace portfolio
