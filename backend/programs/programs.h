#pragma once
// Each program's route table: its API routes and its own API document. The programs' mains and the
// tests build the table with these, so what the tests compare with the document is what is served.
#include <vector>

#include "backend/handlers/bookings/bookings.h"
#include "backend/handlers/portfolio/images.h"
#include "backend/http/router.h"
#include "backend/ops/health.h"

namespace programs {

// The API routes and the document; the operational routes are mounted by
// ops::MountOperations, on this router or on a listener of their own.
void MountPortfolio(http::Router& router, const portfolio::Deps& deps);
void MountBookings(http::Router& router, const bookings::Deps& deps);

// What /readyz checks.
std::vector<ops::Check> PortfolioChecks(const portfolio::Deps& deps);
std::vector<ops::Check> BookingsChecks(const bookings::Deps& deps);

}  // namespace programs
