#pragma once
// The operational routes, outside /api and open to anyone: GET /healthz
// answers while the process serves; GET /readyz answers 200 only while the
// program can do its work, so a load balancer sends requests elsewhere when
// the database or the object store is gone or the program is stopping.
#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "backend/context/context.h"
#include "backend/db/pool.h"
#include "backend/http/router.h"
#include "backend/internal/s3/uploader.h"

namespace ops {

// One readiness check: "ok", or a short reason that names no host and no secret.
struct Check {
  std::string name;
  std::function<std::string(const context::Context&)> probe;
};

// How long each check may take.
inline constexpr std::chrono::milliseconds kCheckTimeout{1000};

// "SELECT 1" through a pool, under its rules; the check is named name.
Check DatabaseCheck(std::shared_ptr<db::ConnectionPool> pool, std::string name = "database");

// A HEAD of the bucket.
Check ObjectStoreCheck(std::shared_ptr<s3::Uploader> store, std::string bucket);

// How long one round of readiness checks answers the calls that follow it
// (READY_CACHE_MS).
inline constexpr std::chrono::milliseconds kDefaultReadyCache{1000};

// Mounts /healthz and /readyz. draining is set once a stop signal has come:
// /readyz then answers 503 while the requests in flight finish. Calls to
// /readyz share one round of checks while it runs and for shareResultsFor
// after it (zero: only while it runs).
void RegisterHealth(http::Router& router, std::vector<Check> checks,
                    std::shared_ptr<const std::atomic<bool>> draining,
                    std::chrono::milliseconds shareResultsFor = {});

}  // namespace ops
