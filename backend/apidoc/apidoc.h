#pragma once
// A program's own API document and its rendered reference, served at
// GET /openapi.json and GET /docs. Both are built into the program when it is
// compiled, so a built program serves them with no file beside it and fetches
// nothing while it runs.
#include <string_view>

#include "backend/http/router.h"

namespace apidoc {

struct Document {
  std::string_view openapiJson;  // the OpenAPI document, one JSON text and a newline
  std::string_view docsHtml;     // one self-contained HTML page
};

// Mounts GET /openapi.json and GET /docs, open to anyone.
void RegisterDocs(http::Router& router, Document document);

}  // namespace apidoc
