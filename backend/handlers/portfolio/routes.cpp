#include "backend/handlers/portfolio/images.h"
#include "backend/mw/auth.h"

namespace portfolio {

void RegisterRoutes(http::Router& router, const Deps& deps) {
  router.Use(mw::Authenticate(deps.TokenAuth));
  const std::vector<http::Step> adminOnly = {mw::RequireUser, mw::RequireAdmin};
  // One share for the three routes; none without a pool, as a route table made only to be
  // listed has none.
  std::shared_ptr<store::PublicReads> searches;
  if (deps.Reads())
    searches = std::make_shared<store::PublicReads>(deps.Reads(), deps.PublicReadShare);
  router.Handle("GET", "/api/portfolio/tags", ListTags(searches));
  router.Handle("GET", "/api/portfolio/images", ListImages(searches));
  router.Handle("GET", "/api/portfolio/images/{id}", GetImage(deps.Reads()));
  router.Handle("GET", "/api/portfolio/filters", ListFilters(searches));
  router.Handle("POST", "/api/portfolio/images",
                UploadImage(deps.DB, deps.Client, deps.ImageProcessing, deps.MaxImagePixels),
                {.bodyLimit = deps.UploadMaxBytes, .streamsBody = true, .steps = adminOnly});
  router.Handle("DELETE", "/api/portfolio/images/{id}", DeleteImage(deps.DB, deps.Client),
                {.steps = adminOnly});
}

}  // namespace portfolio
