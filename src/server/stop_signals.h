// StopSignals hands SIGINT and SIGTERM, the signals that stop the server, to
// one waiting thread instead of their default action.
//
// Make it first in main, before any thread exists: it blocks both signals
// in the calling thread, every thread started afterwards inherits the block,
// and so the signals stay pending until Wait takes one.
//
// Thread-safety: Wait may be called from one thread at a time.
#pragma once

#include <signal.h>

namespace qavo {

class StopSignals {
 public:
  StopSignals();

  // Waits for SIGINT or SIGTERM and returns which arrived.
  int Wait() const;

 private:
  sigset_t signals_;
};

}  // namespace qavo
