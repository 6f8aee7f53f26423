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

double GetenvFraction(const char* name, double fallback) {
  std::string value = Getenv(name);
  if (value.empty()) return fallback;
  char* end = nullptr;
  double parsed = std::strtod(value.c_str(), &end);
  // Not "nan", "inf" or hexadecimal: an operator writes a plain decimal fraction.
  bool plain = value.find_first_not_of("0123456789.") == std::string::npos;
  if (!plain || end == value.c_str() || *end != '\0' || !(parsed > 0 && parsed <= 1)) {
    return fallback;
  }
  return parsed;
}

std::vector<std::string> GetenvList(const char* name) {
  std::vector<std::string> items;
  std::string value = Getenv(name);
  const char* blank = " \t";
  size_t start = 0;
  while (start <= value.size()) {
    size_t comma = value.find(',', start);
    if (comma == std::string::npos) comma = value.size();
    std::string item = value.substr(start, comma - start);
    size_t first = item.find_first_not_of(blank);
    if (first != std::string::npos) {
      items.push_back(item.substr(first, item.find_last_not_of(blank) - first + 1));
    }
    start = comma + 1;
  }
  return items;
}

std::chrono::milliseconds GetenvMillis(const char* name, std::chrono::milliseconds fallback) {
  return std::chrono::milliseconds(GetenvInt(name, fallback.count()));
}

}  // namespace config
