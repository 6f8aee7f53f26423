#pragma once
// Each program put together from its settings and served until it is told to stop:
// what a program's main calls once its settings are read without fault.
#include "backend/config/bookings_settings.h"
#include "backend/config/portfolio_settings.h"

namespace programs {

// Return the process exit status.
int RunPortfolio(const config::PortfolioSettings& settings);
int RunBookings(const config::BookingsSettings& settings);

}  // namespace programs
