#pragma once
// The gallery's image rows: how one is read and found. Each function ends the request with its
// step's reply when its statement fails.
#include <pqxx/pqxx>
#include <string>
#include <string_view>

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

}  // namespace portfolio::store
