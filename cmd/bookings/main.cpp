// The bookings program.
#include "backend/config/bookings_settings.h"
#include "backend/programs/run.h"
#include "backend/runtime/signals.h"

// Blocks the termination signals before doing anything else, then reads settings. Reported faults
// end the program with 1; otherwise RunBookings supplies the exit code.
int main(int argc, char** argv) {
  runtime::BlockTerminationSignals();
  config::Reader reader(config::Environment());
  config::BookingsSettings settings =
      config::ReadBookingsSettings(reader, config::ReadCommandLine(argc, argv));
  if (config::ReportFaults(reader)) return 1;
  return programs::RunBookings(settings);
}
