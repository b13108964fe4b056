// BackgroundTasks runs the partition controller's long-lived work (its
// retry and health loops) each on a thread of its own, and keeps every
// thread so that none outlives its owner: JoinAll waits for all of them.
// Threads whose work has ended are joined when the next task starts, so an
// owner that runs for months holds only the threads still working. The
// partition tasks take no thread of their own: they run on the executor,
// from the completions of the fabric core's started sequences.
//
// Ending the work is the caller's part (cancel the contexts the tasks run
// under before JoinAll); this class only starts and joins.
//
// Thread-safety: Start and JoinAll may be called from any thread, except
// that a task must not call JoinAll. After JoinAll has begun, Start runs
// nothing and returns false.
#pragma once

#include <atomic>
#include <cstddef>
#include <functional>
#include <list>
#include <memory>
#include <mutex>
#include <thread>

namespace qavo {

class BackgroundTasks {
 public:
  using Task = std::function<void()>;

  BackgroundTasks() = default;
  // Joins every thread still held.
  ~BackgroundTasks();
  BackgroundTasks(const BackgroundTasks&) = delete;
  BackgroundTasks& operator=(const BackgroundTasks&) = delete;

  // Runs `task` on a new thread; false, with nothing run, once JoinAll has
  // begun.
  bool Start(Task task);
  // Refuses new tasks and waits for every task started so far.
  void JoinAll();
  // The threads held now: those running and those ended but not yet joined.
  std::size_t Size() const;

 private:
  struct Running {
    std::thread thread;
    // Set by the thread as its last step; the thread is then joinable at
    // once.
    std::shared_ptr<std::atomic<bool>> ended;
  };

  // Joins the threads whose task has ended. Needs mu_.
  void JoinEndedLocked();

  mutable std::mutex mu_;
  std::list<Running> running_;  // guarded by mu_
  bool joining_ = false;        // guarded by mu_
};

}  // namespace qavo
