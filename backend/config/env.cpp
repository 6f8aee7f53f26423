/*
 * Copies an environment variable into a string, an unset one as empty.
 */
#include "backend/config/env.h"

#include <cstdlib>

namespace config {

std::string Getenv(const char* name) {
  const char* value = std::getenv(name);
  return value ? std::string(value) : std::string();
}

}  // namespace config
