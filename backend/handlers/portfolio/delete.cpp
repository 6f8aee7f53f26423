#include "backend/db/pool.h"
#include "backend/handlers/portfolio/images.h"
#include "backend/internal/s3/uploader.h"
#include "backend/logger/logger.h"
#include "backend/mw/auth.h"

namespace portfolio {
namespace {

constexpr const char* kFindImage = "SELECT url, thumbnail_url FROM images WHERE id = $1";
constexpr const char* kDeleteImage = "DELETE FROM images WHERE id = $1";

// Every gallery object lives under "portfolio/", named by the last segment of
// its URL (percent-encoded there); the public base before it may change.
// "" when the URL ends with "/".
std::string extractKey(const std::string& url) {
  std::string name = url.substr(url.rfind('/') + 1);
  if (name.empty()) return "";
  return "portfolio/" + http::PercentDecode(name, false).value_or(name);
}

void deleteObject(s3::Uploader& storage, const s3::Context& ctx, const std::string& url) {
  std::string key = extractKey(url);
  if (key.empty()) return;
  try {
    storage.DeleteObject(ctx, kBucket, key);
  } catch (const std::exception& e) {
    // The row goes all the same; the object is left without one.
    logger::Printf("Failed to delete object %s: %s", key.c_str(), e.what());
  }
}

}  // namespace

void DeleteImage(http::ResponseWriter& w, http::Request& r) {
  if (!mw::RequireUser(w, r)) return;
  if (!mw::RequireAdmin(w, r)) return;
  std::string id = r.PathValue("id");

  std::string url, thumbnailUrl;
  try {
    pqxx::result rows = db::DB->Query(kFindImage, id);
    if (rows.empty()) throw std::runtime_error("no rows in result set");
    url = rows[0][0].as<std::string>();
    thumbnailUrl = rows[0][1].as<std::string>();
  } catch (const std::exception& e) {
    logger::Printf("Failed to find image: %s", e.what());
    return http::Error(w, 404, "Image not found");
  }

  if (std::shared_ptr<s3::Uploader> storage = s3::Client) {
    // Not tied to the request: the objects go even when the client leaves.
    const s3::Context background;
    deleteObject(*storage, background, url);
    deleteObject(*storage, background, thumbnailUrl);
  }

  try {
    db::DB->Query(kDeleteImage, id);
  } catch (const std::exception& e) {
    logger::Printf("Failed to delete image: %s", e.what());
    return http::Error(w, 500, "Failed to delete image");
  }
  w.WriteHeader(204);
}

}  // namespace portfolio
