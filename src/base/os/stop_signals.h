// A process's signals. StopSignals hands SIGINT and SIGTERM, the signals
// that ask a program to stop, to one waiting thread instead of their
// default action. IgnoreFileSizeSignal keeps a write past the file-size
// limit from ending the process.
//
// Make StopSignals before any thread exists: it blocks both signals in the
// calling thread, every thread started afterwards inherits the block, and
// so the signals stay pending until Wait takes one.
//
// Thread-safety: Wait may be called from one thread at a time;
// IgnoreFileSizeSignal is for the start of main.
#pragma once

#include <signal.h>

namespace qavo {

// Ignores SIGXFSZ for the whole process, so that a write past the
// file-size limit (RLIMIT_FSIZE) fails with EFBIG: the state file's writer
// then removes its temporary file and the caller gets the write's error,
// where the signal's default action would end the server half-way.
void IgnoreFileSizeSignal();

class StopSignals {
 public:
  StopSignals();

  // Waits for SIGINT or SIGTERM and returns which arrived.
  int Wait() const;

 private:
  sigset_t signals_;
};

}  // namespace qavo
