/*
 * Wraps each text of a document in a small handler that carries its content type, and mounts both
 * on the router as GET routes.
 */
#include "backend/apidoc/apidoc.h"

#include "backend/http/response.h"

namespace apidoc {
namespace {

// A fixed text with its content type.
class Fixed final {
 public:
  Fixed(std::string_view contentType, std::string_view body)
      : contentType_(contentType), body_(body) {}
  void operator()(http::ResponseWriter& w, http::Request&) const {
    w.Header().Set("Content-Type", std::string(contentType_));
    w.Write(body_);
  }

 private:
  // Views, not copies: the text behind them must stay alive as long as the handler can be called.
  std::string_view contentType_;
  std::string_view body_;
};

}  // namespace

void RegisterDocs(http::Router& router, Document document) {
  router.Handle("GET", "/openapi.json", Fixed("application/json", document.openapiJson));
  router.Handle("GET", "/docs", Fixed("text/html; charset=utf-8", document.docsHtml));
}

}  // namespace apidoc
