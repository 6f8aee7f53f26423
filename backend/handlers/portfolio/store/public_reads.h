#pragma once
// Where the gallery's expensive public reads run (the listing and its searches, the facets, the
// tag suggestions): anyone may send them, and what one costs grows with its input and the
// gallery, so they share at most part of the pool (db::PoolShare) under a lower statement bound.
// The lookup, the uploads, the deletions and readiness keep the rest of the pool.
#include <memory>
#include <utility>

#include "backend/db/share.h"
#include "backend/http/status_error.h"

namespace portfolio::store {

class PublicReads {
 public:
  PublicReads(std::shared_ptr<db::ConnectionPool> pool, db::ShareOptions options)
      : share_(std::move(pool), options) {}

  // db::PoolShare::Query; a share with no room ends the request with 503 "Service Unavailable",
  // as the server answers a request it has no worker for.
  template <typename Sql, typename... Args>
  pqxx::result Query(const context::Context& ctx, const Sql& sql, Args&&... args) {
    try {  // a full share is the server's 503, not the statement's failure
      return share_.Query(ctx, sql, std::forward<Args>(args)...);
    } catch (const db::ShareFull&) {
      http::Fail(503, http::kServiceUnavailable);
    }
  }

 private:
  db::PoolShare share_;
};

}  // namespace portfolio::store
