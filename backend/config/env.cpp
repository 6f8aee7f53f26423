#include "backend/config/env.h"

#include <cstdlib>

namespace config {

std::string Getenv(const char* name) {
  const char* value = std::getenv(name);
  return value ? std::string(value) : std::string();
}

std::string GetenvOr(const char* name, const std::string& fallback) {
  std::string value = Getenv(name);
  return value.empty() ? fallback : value;
}

long GetenvInt(const char* name, long fallback) {
  std::string value = Getenv(name);
  if (value.empty()) return fallback;
  char* end = nullptr;
  long parsed = std::strtol(value.c_str(), &end, 10);
  if (end == value.c_str() || *end != '\0' || parsed <= 0) return fallback;
  return parsed;
}

std::chrono::milliseconds GetenvMillis(const char* name, std::chrono::milliseconds fallback) {
  return std::chrono::milliseconds(GetenvInt(name, fallback.count()));
}

}  // namespace config
