/*
 * Blocks and waits on the same signal set; threads started after the block inherit the mask.
 */
#include "backend/runtime/signals.h"

#include <pthread.h>
#include <signal.h>

namespace runtime {
namespace {

sigset_t terminationSignals() {
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, SIGTERM);
  sigaddset(&set, SIGINT);
  return set;
}

}  // namespace

void BlockTerminationSignals() {
  sigset_t set = terminationSignals();
  pthread_sigmask(SIG_BLOCK, &set, nullptr);
}

void WaitForTerminationSignal() {
  sigset_t set = terminationSignals();
  int signal = 0;
  // A signal that came since the block is still pending and ends this wait at once.
  sigwait(&set, &signal);
}

}  // namespace runtime
