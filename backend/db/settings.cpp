#include "backend/db/settings.h"

#include <cstdlib>
#include <string>

namespace db {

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

void ApplyScratchDefaults() {
  const std::pair<const char*, const char*> defaults[] = {
      {"POSTGRES_USER", "myuser"},
      {"POSTGRES_HOST", "localhost"},
      {"POSTGRES_DB", "velmoria_test"},
      {kScratchRunVariable, "true"},
  };
  for (const auto& [name, value] : defaults) {
    if (Getenv(name).empty()) setenv(name, value, 1);
  }
}

}  // namespace db
