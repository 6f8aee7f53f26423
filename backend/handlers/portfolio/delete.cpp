#include "backend/db/pool.h"
#include "backend/handlers/portfolio/images.h"
#include "backend/internal/s3/uploader.h"
#include "backend/logger/logger.h"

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

void DeleteImage::operator()(http::ResponseWriter& w, http::Request& r) const {
  std::string id = r.PathValue("id");

  auto [url, thumbnailUrl] = http::OrFail(404, "Image not found", "Failed to find image", [&] {
    pqxx::result rows = DB->Query(r.Ctx(), kFindImage, id);
    if (rows.empty()) throw std::runtime_error("no rows in result set");
    return std::pair(rows[0][0].as<std::string>(), rows[0][1].as<std::string>());
  });

  // Not tied to the request from here on: once the objects go, the row must
  // follow even when the client leaves, or it would point at nothing.
  const context::Context background;
  if (Client) {
    deleteObject(*Client, background, url);
    deleteObject(*Client, background, thumbnailUrl);
  }

  http::OrFail(500, "Failed to delete image", "Failed to delete image",
               [&] { DB->Query(background, kDeleteImage, id); });
  w.WriteHeader(204);
}

}  // namespace portfolio
