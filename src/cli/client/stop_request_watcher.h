// StopRequestWatcher is the task that runs beside a long wait for the
// controller and turns the user's interrupts into requests to stop the
// operation being waited for.
//
// While a watcher lives, SIGINT and SIGTERM no longer end the process: they
// are caught into a queue of one place (further signals while it is full
// are dropped). The watcher's thread waits for events: a signal, Trigger()
// by the waiting code, or its own destruction (the dismissal). A signal or
// a trigger runs `stop` on the watcher's thread; dismissal runs nothing.
// A watcher of the first request only ignores every event after the first;
// one that asks once per signal takes the next signal from the queue after
// each `stop`, until it is dismissed. The destructor joins the thread, so
// `stop` never runs after the watcher is gone. The previous signal
// dispositions come back on destruction.
//
// Thread-safety: one watcher at a time per process (the signals are the
// process's); Trigger may be called from the owner's thread while `stop`
// runs on the watcher's.
#pragma once

#include <functional>
#include <thread>

#include "base/os/unique_fd.h"

namespace qavo::cli {

// How many times a watcher runs its stop request.
enum class StopRequests { kFirstOnly, kOncePerSignal };

class StopRequestWatcher {
 public:
  explicit StopRequestWatcher(std::function<void()> stop, StopRequests requests = StopRequests::kFirstOnly);
  StopRequestWatcher(const StopRequestWatcher&) = delete;
  StopRequestWatcher& operator=(const StopRequestWatcher&) = delete;
  // Dismisses the watcher, waits for a stop already under way, and gives
  // the signals back.
  ~StopRequestWatcher();

  void Trigger();

 private:
  void Watch();
  void Post(char event);

  std::function<void()> stop_;
  const StopRequests requests_;
  // The events, one byte each, in the order they came: the signal handler
  // writes to `write_end_`, the watcher reads the first from `read_end_`.
  UniqueFd read_end_;
  UniqueFd write_end_;
  std::thread thread_;
};

}  // namespace qavo::cli
