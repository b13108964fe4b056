// StopRequestWatcher is the task that runs beside a long wait for the
// controller and turns the user's interrupt into one request to stop the
// operation being waited for.
//
// While a watcher lives, SIGINT and SIGTERM no longer end the process: they
// are caught into a queue of one place (further signals while it is full
// are dropped). The watcher's thread waits for the first of three events:
// a signal, Trigger() by the waiting code, or its own destruction (the
// dismissal). A signal or a trigger first runs `stop` once, on the
// watcher's thread; dismissal first runs nothing. Later events do nothing,
// and the destructor joins the thread, so `stop` never runs after the
// watcher is gone. The previous signal dispositions come back on
// destruction.
//
// Thread-safety: one watcher at a time per process (the signals are the
// process's); Trigger may be called from the owner's thread while `stop`
// runs on the watcher's.
#pragma once

#include <functional>
#include <thread>

#include "base/unique_fd.h"

namespace qavo::cli {

class StopRequestWatcher {
 public:
  explicit StopRequestWatcher(std::function<void()> stop);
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
  // The events, one byte each, in the order they came: the signal handler
  // writes to `write_end_`, the watcher reads the first from `read_end_`.
  UniqueFd read_end_;
  UniqueFd write_end_;
  std::thread thread_;
};

}  // namespace qavo::cli
