#pragma once
// The Uploader over HTTP: path-style requests ("<endpoint>/<bucket>/<key>")
// signed with AWS Signature Version 4, sent with libcurl. Safe from any number
// of threads at once; idle connections are kept for reuse.
#include <memory>

#include "backend/internal/s3/config.h"
#include "backend/internal/s3/store_metrics.h"
#include "backend/internal/s3/uploader.h"

namespace s3 {

// Throws std::invalid_argument when the endpoint is not an http:// or https:// URL
// or a credential is missing. Call before other threads start (it initialises libcurl).
std::shared_ptr<Uploader> NewClient(
    const Config& config, std::shared_ptr<StoreMetrics> metrics = std::make_shared<StoreMetrics>());

}  // namespace s3
