// Executor runs short pieces of CPU work on a bounded set of worker
// threads. The composition root of a program (the server's start-up, a
// benchmark, a test) makes one and hands it to the components that fan out;
// there is no process-wide one. Agent calls go out in gRPC's asynchronous
// form and end on the agent call queue (agent/call_queue.h), so a fan-out
// need not hold a slot while it waits for the network.
//
// At most `slots` tasks run at once; the others queue in submission order.
// A task that waits for other tasks (a task group's Wait, a nested fan-out)
// gives its slot up for as long as it waits, inside a BlockingRegion, and
// the executor starts another thread in its place when work is queued.
// Waiting tasks thus never hold the slots that the tasks they wait for
// need: groups nest to any depth without deadlock. A Sleep keeps its slot,
// so that sleeping tasks never add threads. The threads stay bounded by
// `slots` plus the number of tasks waiting at one time; idle threads beyond
// `slots` end.
//
// Tasks must not wait for one another in any other way (a latch, a future):
// with every slot taken by such a waiter nothing would run.
//
// Thread-safety: Submit may be called from any thread, tasks included. The
// destructor runs the queued tasks, then joins every thread; no task may
// submit to an executor being destroyed.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace qavo {

class Executor {
 public:
  using Task = std::function<void()>;

  // The slots of the executor a program's composition root makes for its
  // fan-outs.
  static constexpr std::size_t kFanOutSlots = 64;

  // `thread_name` names the worker threads after the work they are made
  // for, as `top -H` shows them; a task that goes on with other work shows
  // under that name meanwhile (the access-key checks' threads run the rest
  // of a call whose key matched, its handler included). Empty, each thread
  // keeps the name of the thread whose Submit started it.
  explicit Executor(std::size_t slots, std::string thread_name = {});
  ~Executor();
  Executor(const Executor&) = delete;
  Executor& operator=(const Executor&) = delete;

  void Submit(Task task);

  std::size_t slots() const { return slots_; }
  // Worker threads alive now, and the most there ever were at once.
  std::size_t ThreadCount() const;
  std::size_t PeakThreadCount() const;

 private:
  friend class BlockingRegion;

  void Work();
  // Wakes an idle worker, or starts one, when queued work has no worker
  // coming for it yet and a slot is free. Needs mu_.
  void Summon();
  // Moves the calling worker's thread handle to the retired ones. Needs mu_.
  void Retire();
  // Joins the threads that have retired. Needs mu_.
  void JoinRetiredLocked();

  // Called by BlockingRegion on a worker of this executor.
  void BeginBlocking();
  void EndBlocking();

  const std::size_t slots_;
  const std::string thread_name_;

  mutable std::mutex mu_;
  std::condition_variable work_;
  std::condition_variable all_retired_;  // the destructor waits on it
  std::deque<Task> queue_;
  std::map<std::thread::id, std::thread> threads_;
  std::vector<std::thread> retired_;  // ended, not yet joined
  std::size_t running_ = 0;           // tasks holding a slot
  std::size_t blocked_ = 0;           // tasks waiting in a BlockingRegion
  std::size_t idle_ = 0;              // threads waiting for work
  std::size_t notified_ = 0;          // idle threads woken, not yet awake
  std::size_t starting_ = 0;          // threads started, not yet running
  std::size_t peak_threads_ = 0;
  bool stopping_ = false;
};

// Marks the calling task as waiting. On a worker thread of an executor the
// task gives up its slot until the region ends; anywhere else it does
// nothing. Regions nest.
class BlockingRegion {
 public:
  BlockingRegion();
  ~BlockingRegion();
  BlockingRegion(const BlockingRegion&) = delete;
  BlockingRegion& operator=(const BlockingRegion&) = delete;

 private:
  Executor* executor_;  // null when the thread held no slot
};

}  // namespace qavo
