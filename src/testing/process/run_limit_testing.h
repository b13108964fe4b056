// RunLimit bounds a run that a test makes on its own thread and cannot stop
// from outside, such as a whole tool run in the test's process: if the run
// has not ended when the limit passes, the test process ends at once with a
// line that names the run, instead of hanging until the test runner's own
// time-out. Limits are generous, never a measure of speed.
//
//   {
//     const RunLimit limit("qavo-admin reset partition p1", 60s);
//     status = tool->Execute(args);
//   }
//
// Thread-safety: the object belongs to the thread whose run it bounds; its
// watch runs on a thread of its own, joined when the object goes.
#pragma once

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>

namespace qavo::test {

class RunLimit {
 public:
  RunLimit(std::string run, std::chrono::milliseconds limit);
  RunLimit(const RunLimit&) = delete;
  RunLimit& operator=(const RunLimit&) = delete;
  // The run has ended: the watch stops.
  ~RunLimit();

 private:
  std::mutex mutex_;
  std::condition_variable ended_;
  bool done_ = false;
  // Last, so that it starts once everything it reads is in place.
  std::thread watch_;
};

}  // namespace qavo::test
