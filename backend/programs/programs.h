#pragma once
// Each program's whole route table: its API routes, the operational routes
// and its own API document. The programs' mains and the tests build the table
// with these, so what the tests compare with the document is what is served.
#include <atomic>
#include <memory>

#include "backend/handlers/bookings/bookings.h"
#include "backend/handlers/portfolio/images.h"
#include "backend/http/router.h"

namespace programs {

// draining is set once a stop signal has come (see ops::RegisterHealth).
void MountPortfolio(http::Router& router, const portfolio::Deps& deps,
                    std::shared_ptr<const std::atomic<bool>> draining);
void MountBookings(http::Router& router, const bookings::Deps& deps,
                   std::shared_ptr<const std::atomic<bool>> draining);

}  // namespace programs
