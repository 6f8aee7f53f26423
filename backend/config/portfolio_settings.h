#pragma once
// Everything the portfolio program is told by its operator.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>

#include "backend/config/common_settings.h"
#include "backend/config/reader.h"
#include "backend/db/pool.h"
#include "backend/db/share.h"
#include "backend/handlers/portfolio/images.h"
#include "backend/internal/s3/config.h"

namespace config {

inline constexpr unsigned short kPortfolioPort = 8080;

struct PortfolioSettings {
  ServingSettings serving;
  DatabaseSettings database;
  // DB_READ_HOST and DB_READ_PORT: a streaming standby for the public reads, which may trail
  // the primary by its replication delay, reached with the primary's user, password and
  // database through a second pool with the same limits; none: every read on the primary.
  std::optional<db::Endpoint> readDatabase;
  // PUBLIC_POOL_SHARE and PUBLIC_STATEMENT_TIMEOUT_MS.
  db::ShareOptions publicShare;
  // S3_*; none when S3_ENDPOINT is unset: uploads answer "Storage not configured".
  std::optional<s3::Config> objectStore;
  std::string tokenSecret;                                    // JWT_SECRET
  size_t uploadMaxBytes = portfolio::kDefaultUploadMaxBytes;  // UPLOAD_MAX_BYTES
  int64_t maxImagePixels = portfolio::kDefaultMaxPixels;      // IMAGE_MAX_PIXELS
};

PortfolioSettings ReadPortfolioSettings(Reader& reader, const CommandLine& commandLine);

// S3_ENDPOINT, S3_REGION, S3_ACCESS_KEY_ID, S3_SECRET_ACCESS_KEY, S3_PUBLIC_URL,
// S3_CONNECT_TIMEOUT_MS and S3_REQUEST_TIMEOUT_MS; none when S3_ENDPOINT is unset or empty.
std::optional<s3::Config> ReadObjectStore(Reader& reader);

}  // namespace config
