#include <algorithm>

#include "backend/db/pool.h"
#include "backend/handlers/portfolio/images.h"
#include "backend/handlers/portfolio/search_params.h"
#include "backend/logger/logger.h"

namespace portfolio {
namespace {

// The image key appears in the full-size object's URL followed by its extension; the
// thumbnail's URL has "_thumb" after the key and so never matches. The index of the keys in both
// URLs (init-script.sql, "Gallery lookup") finds the rows that may match, the LIKE decides, and of
// several matches the first in the table's order is the one a scan of the table would meet first.
constexpr char kImageByKey[] =
    "SELECT id, url, thumbnail_url, tag_names, created_at FROM images "
    "WHERE image_url_keys(url, thumbnail_url) @> ARRAY[$1] "
    "AND (url LIKE $2 OR thumbnail_url LIKE $2) ORDER BY ctid LIMIT 1";
constexpr std::string_view kImageNotFound = "Image not found";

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
    http::Fail(404, kImageNotFound, logger::Sprintf("Invalid image ID format: %s", key.c_str()));
  }

  // Any failure, the database's included, is answered as a missing image.
  Image image = http::OrFail(404, kImageNotFound, "Failed to get image", [&] {
    // Prepared once per connection: its generic plan still searches the index of keys.
    pqxx::result rows = DB->Query(r.Ctx(), kImageByKey, key, "%" + key + ".%");
    if (rows.empty()) throw std::runtime_error("no rows in result set");
    return ImageFromRow(rows[0]);
  });
  http::WriteJSONValue(w, image);
}

}  // namespace portfolio
