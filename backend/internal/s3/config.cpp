#include "backend/internal/s3/config.h"

#include "backend/config/env.h"

namespace s3 {

std::optional<Config> ConfigFromEnv() {
  Config config;
  config.endpoint = config::Getenv("S3_ENDPOINT");
  if (config.endpoint.empty()) return std::nullopt;
  config.region = config::GetenvOr("S3_REGION", config.region);
  config.accessKeyId = config::Getenv("S3_ACCESS_KEY_ID");
  config.secretAccessKey = config::Getenv("S3_SECRET_ACCESS_KEY");
  config.publicURL = config::Getenv("S3_PUBLIC_URL");
  config.connectTimeout = config::GetenvMillis("S3_CONNECT_TIMEOUT_MS", config.connectTimeout);
  config.requestTimeout = config::GetenvMillis("S3_REQUEST_TIMEOUT_MS", config.requestTimeout);
  return config;
}

}  // namespace s3
