#pragma once
// How a program waits for its stop: SIGTERM or SIGINT, taken by one thread
// rather than by whichever thread the kernel picks.
namespace runtime {

// Call first in main, before any thread starts, so that SIGTERM and SIGINT
// wait for WaitForTerminationSignal instead of ending the process.
void BlockTerminationSignals();
// Blocks until SIGTERM or SIGINT arrives.
void WaitForTerminationSignal();

}  // namespace runtime
