#include "backend/handlers/portfolio/images.h"
#include "backend/handlers/portfolio/pictures.h"
#include "backend/handlers/portfolio/store/images.h"

namespace portfolio {

void DeleteImage::operator()(http::ResponseWriter& w, http::Request& r) const {
  std::string id = r.PathValue("id");
  store::ImageObjects objects = store::FindImageObjects(*DB, r.Ctx(), id);

  // Not tied to the request from here on: once the objects go, the row must
  // follow even when the client leaves, or it would point at nothing.
  const context::Context background;
  if (Client) {
    DeleteObjectLoggingFailure(*Client, background, objects.url);
    DeleteObjectLoggingFailure(*Client, background, objects.thumbnailUrl);
  }

  store::DeleteImageRow(*DB, background, id);
  w.WriteHeader(204);
}

}  // namespace portfolio
