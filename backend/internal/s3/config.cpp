#include "backend/internal/s3/config.h"

#include <cstdlib>
#include <string>

namespace s3 {
namespace {

std::string getenvOr(const char* name, const std::string& fallback) {
  const char* value = std::getenv(name);
  return value && *value ? value : fallback;
}

std::chrono::milliseconds millisecondsOr(const char* name, std::chrono::milliseconds fallback) {
  std::string text = getenvOr(name, "");
  char* end = nullptr;
  long value = std::strtol(text.c_str(), &end, 10);
  if (text.empty() || *end != '\0' || value <= 0) return fallback;
  return std::chrono::milliseconds(value);
}

}  // namespace

std::optional<Config> ConfigFromEnv() {
  Config config;
  config.endpoint = getenvOr("S3_ENDPOINT", "");
  if (config.endpoint.empty()) return std::nullopt;
  config.region = getenvOr("S3_REGION", config.region);
  config.accessKeyId = getenvOr("S3_ACCESS_KEY_ID", "");
  config.secretAccessKey = getenvOr("S3_SECRET_ACCESS_KEY", "");
  config.publicURL = getenvOr("S3_PUBLIC_URL", "");
  config.connectTimeout = millisecondsOr("S3_CONNECT_TIMEOUT_MS", config.connectTimeout);
  config.requestTimeout = millisecondsOr("S3_REQUEST_TIMEOUT_MS", config.requestTimeout);
  return config;
}

}  // namespace s3
