/*
 * Reads the object store settings from the environment and throws the first fault found instead of
 * returning a partly valid configuration.
 */
#include "tests/support/store.h"

#include <stdexcept>

#include "backend/config/portfolio_settings.h"

namespace testsupport {

std::optional<s3::Config> ObjectStoreFromEnv() {
  config::Reader reader(config::Environment());
  std::optional<s3::Config> store = config::ReadObjectStore(reader);
  if (!reader.Faults().empty()) throw std::invalid_argument(reader.Faults().front());
  return store;
}

}  // namespace testsupport
