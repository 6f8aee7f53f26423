#pragma once
// The gallery's image rows: how one is read, found, recorded and removed. Each function ends the
// request with its step's reply when its statement fails.
#include <optional>
#include <pqxx/pqxx>
#include <string>
#include <string_view>
#include <vector>

#include "backend/db/pool.h"
#include "backend/handlers/portfolio/images.h"

namespace portfolio::store {

inline constexpr std::string_view kImageNotFound = "Image not found";

// An Image from the columns id, url, thumbnail_url, tag_names and created_at; throws when one
// can't be read.
Image ReadImage(const pqxx::row& row);

// The image whose full-size object is named by key (an upload time in nanoseconds). Any failure,
// the database's included, ends the request with 404 kImageNotFound.
Image FindImageByKey(db::ConnectionPool& pool, const context::Context& ctx, const std::string& key);

// Where an image's two objects are stored.
struct ImageObjects {
  std::string url;
  std::string thumbnailUrl;
};

// The object URLs of the image of that id; 404 kImageNotFound when there is none or the
// statement fails.
ImageObjects FindImageObjects(db::ConnectionPool& pool, const context::Context& ctx,
                              const std::string& id);

// Records an image whose objects are stored; its new id. 500 when the statement fails.
std::string InsertImage(db::ConnectionPool& pool, const context::Context& ctx,
                        const std::string& url, const std::string& thumbnailUrl,
                        const std::optional<std::vector<std::string>>& tagNames);

// Removes the image's row; 500 when the statement fails.
void DeleteImageRow(db::ConnectionPool& pool, const context::Context& ctx, const std::string& id);

}  // namespace portfolio::store
