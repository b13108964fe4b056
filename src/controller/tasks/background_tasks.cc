/*
 * Runs each task on its own thread and joins that thread later, from a following Start or from
 * JoinAll.
 */
#include "controller/tasks/background_tasks.h"

#include <atomic>
#include <utility>

namespace qavo {

BackgroundTasks::~BackgroundTasks() { JoinAll(); }

bool BackgroundTasks::Start(Task task) {
  std::lock_guard lock(mu_);
  if (joining_) return false;
  JoinEndedLocked();
  // Shared by the list entry and the thread, so the flag lives until both have let go of it.
  auto ended = std::make_shared<std::atomic<bool>>(false);
  std::thread thread([task = std::move(task), ended] {
    task();
    ended->store(true, std::memory_order_release);
  });
  running_.push_back(Running{std::move(thread), std::move(ended)});
  return true;
}

void BackgroundTasks::JoinAll() {
  std::list<Running> running;
  {
    std::lock_guard lock(mu_);
    joining_ = true;
    // Taking the list out under the lock lets the joins below run without it; a task that calls
    // Start or Size meanwhile would otherwise deadlock with JoinAll.
    running.swap(running_);
  }
  for (Running& task : running) task.thread.join();
}

std::size_t BackgroundTasks::Size() const {
  std::lock_guard lock(mu_);
  return running_.size();
}

void BackgroundTasks::JoinEndedLocked() {
  for (auto task = running_.begin(); task != running_.end();) {
    if (task->ended->load(std::memory_order_acquire) && task->thread.get_id() != std::this_thread::get_id()) {
      task->thread.join();
      task = running_.erase(task);
    } else {
      ++task;
    }
  }
}

}  // namespace qavo
