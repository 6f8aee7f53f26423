/*
 * Serves the registry's text, built anew for each request; the handler's shared_ptr keeps the
 * registry alive.
 */
#include "backend/ops/metrics.h"

namespace ops {

void RegisterMetrics(http::Router& router, std::shared_ptr<const metrics::Registry> registry) {
  router.Handle("GET", "/metrics", [registry](http::ResponseWriter& w, http::Request&) {
    w.Header().Set("Content-Type", metrics::kContentType);
    w.Write(registry->Text());
  });
}

}  // namespace ops
