/*
 * Keeps the tasks in a map sorted by due time, from which a single thread takes the earliest, so
 * tasks run one after another and a long one delays those behind it.
 */
#include "yorn-sim/fleet/scheduler.h"

namespace qavo::yornsim {

Scheduler::Scheduler() : thread_([this](std::stop_token stop) { Loop(stop); }) {}

Scheduler::~Scheduler() {
  thread_.request_stop();
  thread_.join();
}

void Scheduler::RunAt(Clock::time_point when, std::function<void()> task) {
  {
    std::lock_guard lock(mu_);
    tasks_.emplace(when, std::move(task));
  }
  wake_.notify_one();
}

void Scheduler::Loop(std::stop_token stop) {
  std::unique_lock lock(mu_);
  while (!stop.stop_requested()) {
    if (tasks_.empty()) {
      wake_.wait(lock, stop, [&] { return !tasks_.empty(); });
      continue;
    }
    auto first = tasks_.begin();
    if (first->first > Clock::now()) {
      auto when = first->first;
      // Ends before the due time only on a stop or when an earlier task arrives. The map cannot be
      // empty here, since only this loop removes tasks.
      wake_.wait_until(lock, stop, when, [&] { return tasks_.begin()->first < when; });
      continue;
    }
    std::function<void()> task = std::move(first->second);
    tasks_.erase(first);
    // The task may call RunAt, which takes the same mutex, so it must run unlocked.
    lock.unlock();
    task();
    lock.lock();
  }
}

}  // namespace qavo::yornsim
