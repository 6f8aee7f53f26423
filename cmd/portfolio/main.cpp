// The gallery program.
#include "backend/config/portfolio_settings.h"
#include "backend/programs/run.h"
#include "backend/runtime/signals.h"

// Blocks the termination signals before doing anything else, then reads settings. Reported faults
// end the program with 1; otherwise RunPortfolio supplies the exit code.
int main(int argc, char** argv) {
  runtime::BlockTerminationSignals();
  config::Reader reader(config::Environment());
  config::PortfolioSettings settings =
      config::ReadPortfolioSettings(reader, config::ReadCommandLine(argc, argv));
  if (config::ReportFaults(reader)) return 1;
  return programs::RunPortfolio(settings);
}
