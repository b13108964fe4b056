#include "metrics/stop_signal_wait.h"

#include <pthread.h>
#include <signal.h>

namespace qavo::metrics {

void WaitForStopSignal() {
  sigset_t signals;
  sigemptyset(&signals);
  sigaddset(&signals, SIGINT);
  sigaddset(&signals, SIGTERM);
  pthread_sigmask(SIG_BLOCK, &signals, nullptr);
  int received = 0;
  sigwait(&signals, &received);
}

}  // namespace qavo::metrics
