/*
 * Blocks the two stop signals and later takes them with sigwait from the same set, so no signal
 * handler runs.
 */
#include "base/os/stop_signals.h"

#include <pthread.h>

namespace qavo {

void IgnoreFileSizeSignal() { ::signal(SIGXFSZ, SIG_IGN); }

StopSignals::StopSignals() {
  sigemptyset(&signals_);
  sigaddset(&signals_, SIGINT);
  sigaddset(&signals_, SIGTERM);
  pthread_sigmask(SIG_BLOCK, &signals_, nullptr);
}

int StopSignals::Wait() const {
  int received = 0;
  sigwait(&signals_, &received);
  return received;
}

}  // namespace qavo
