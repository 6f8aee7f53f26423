#include "backend/handlers/portfolio/images.h"
#include "backend/mw/auth.h"

namespace portfolio {

void RegisterRoutes(http::Router& router) {
  router.Use(mw::Authenticate);
  router.Handle("GET", "/api/portfolio/tags", ListTags);
  router.Handle("GET", "/api/portfolio/images", ListImages);
  router.Handle("GET", "/api/portfolio/images/{id}", GetImage);
  router.Handle("GET", "/api/portfolio/filters", ListFilters);
  router.Handle("POST", "/api/portfolio/images", UploadImage, UploadBodyLimit());
  router.Handle("DELETE", "/api/portfolio/images/{id}", DeleteImage);
}

}  // namespace portfolio
