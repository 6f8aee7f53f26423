#pragma once
// The object store the tests reach, from the S3_* settings as the portfolio program reads them.
#include <optional>

#include "backend/internal/s3/config.h"

namespace testsupport {

// None when S3_ENDPOINT is unset or empty.
std::optional<s3::Config> ObjectStoreFromEnv();

}  // namespace testsupport
