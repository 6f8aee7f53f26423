/*
 * Serves one image by the id in the request path: length and form are checked first, so that only
 * a run of 15 to 20 digits reaches the database, and the row found is written as JSON.
 */
#include <algorithm>

#include "backend/handlers/portfolio/images.h"
#include "backend/handlers/portfolio/search_params.h"
#include "backend/handlers/portfolio/store/images.h"
#include "backend/logger/logger.h"

namespace portfolio {
namespace {

// An upload time in nanoseconds: 15 to 20 ASCII digits.
bool isImageKey(std::string_view text) {
  return text.size() >= 15 && text.size() <= 20 &&
         std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; });
}

}  // namespace

void GetImage::operator()(http::ResponseWriter& w, http::Request& r) const {
  std::string key = r.PathValue("id");
  if (key.size() > kMaxInputLength) FailInputTooLong();
  if (!isImageKey(key)) {
    // Fail does not return, so a malformed id never gets to the lookup below.
    http::Fail(404, store::kImageNotFound,
               logger::Sprintf("Invalid image ID format: %s", key.c_str()));
  }
  http::WriteJSONValue(w, store::FindImageByKey(*DB, r.Ctx(), key));
}

}  // namespace portfolio
