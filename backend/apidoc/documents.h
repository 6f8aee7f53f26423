#pragma once
// The programs' documents, generated at build time from api/*.yaml (see
// scripts/lib/api/build-document.sh); each program links only its own.
#include "backend/apidoc/apidoc.h"

namespace apidoc {

Document PortfolioDocument();
Document BookingsDocument();

}  // namespace apidoc
