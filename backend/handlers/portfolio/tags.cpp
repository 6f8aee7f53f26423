#include "backend/db/pool.h"
#include "backend/handlers/portfolio/images.h"
#include "backend/handlers/portfolio/search_params.h"
#include "backend/logger/logger.h"

namespace portfolio {
namespace {

constexpr const char* kListAllTags = "SELECT id, name FROM tags ORDER BY name LIMIT 20";
constexpr const char* kListTagsByPrefix =
    "SELECT id, name FROM tags WHERE name ILIKE $1 ORDER BY name LIMIT 20";

}  // namespace

void Tag::WriteJson(http::JsonWriter& json) const {
  json.BeginObject().Member("id", id).Member("name", name).EndObject();
}

void ListTags::operator()(http::ResponseWriter& w, http::Request& r) const {
  std::string prefix = r.Query("q");
  if (prefix.size() > kMaxInputLength) FailInputTooLong();
  pqxx::result rows = http::OrFailInternal("Failed to list tags", [&] {
    return prefix.empty() ? DB->Query(r.Ctx(), kListAllTags)
                          : DB->Query(r.Ctx(), kListTagsByPrefix, prefix + "%");
  });
  std::vector<Tag> tags;
  for (const auto& row : rows) {
    try {
      tags.push_back(Tag{row[0].as<int64_t>(), row[1].as<std::string>()});
    } catch (const std::exception& e) {
      logger::Printf("Failed to scan tag: %s", e.what());
    }
  }
  http::WriteJSONValue(w, tags);
}

}  // namespace portfolio
