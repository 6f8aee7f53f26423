/*
 * Puts defaults into the process environment, so it must run before the settings are read.
 */
#include "backend/db/settings.h"

#include <cstdlib>
#include <utility>

#include "backend/config/env.h"

namespace db {

void ApplyScratchDefaults() {
  const std::pair<const char*, const char*> defaults[] = {
      {"POSTGRES_USER", "myuser"},
      {"POSTGRES_HOST", "localhost"},
      {"POSTGRES_DB", "velmoria_test"},
      {kScratchRunVariable, "true"},
  };
  for (const auto& [name, value] : defaults) {
    // Overwrites, since with 0 a variable set but empty would stay empty.
    if (config::Getenv(name).empty()) setenv(name, value, 1);
  }
}

}  // namespace db
