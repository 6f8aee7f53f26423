/*
 * Answers a tag suggestion request, checking the length of q before the database is asked.
 */
#include "backend/handlers/portfolio/store/tags.h"
#include "backend/handlers/portfolio/images.h"
#include "backend/handlers/portfolio/search_params.h"

namespace portfolio {
void Tag::WriteJson(http::JsonWriter& json) const {
  json.BeginObject().Member("id", id).Member("name", name).EndObject();
}

void ListTags::operator()(http::ResponseWriter& w, http::Request& r) const {
  std::string prefix = r.Query("q");
  // size() counts bytes, so a prefix outside ASCII reaches the limit with fewer characters.
  if (prefix.size() > kMaxInputLength) FailInputTooLong();
  http::WriteJSONValue(w, store::FindTags(*DB, r.Ctx(), prefix));
}

}  // namespace portfolio
