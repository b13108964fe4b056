// Runs short tasks at given times on one thread of its own: the simulator's
// delayed answers, so that a thousand slow calls cost no thread each.
//
// Thread-safety: RunAt may be called from any thread, tasks included. The
// destructor drops the tasks that have not run yet.
#pragma once

#include <chrono>
#include <condition_variable>
#include <functional>
#include <map>
#include <mutex>
#include <thread>

namespace qavo::yornsim {

class Scheduler {
 public:
  using Clock = std::chrono::steady_clock;

  Scheduler();
  ~Scheduler();
  Scheduler(const Scheduler&) = delete;
  Scheduler& operator=(const Scheduler&) = delete;

  void RunAt(Clock::time_point when, std::function<void()> task);

 private:
  void Loop(std::stop_token stop);

  std::mutex mu_;
  std::condition_variable_any wake_;
  std::multimap<Clock::time_point, std::function<void()>> tasks_;
  std::jthread thread_;
};

}  // namespace qavo::yornsim
