// The gRPC completion queue that agent calls are made on. A call in gRPC's
// asynchronous form ends by coming back as a tag on its queue; a few
// threads of the queue's own drive it, and the tag of each call is its
// CallEnd, which one of them runs. One thread can thus start thousands of
// calls and hold none of them, and a thread that waits for its call sleeps
// until the call's end wakes it.
//
// The composition root (the server's start-up, a benchmark, a test) makes
// one queue and hands it to every agent connection it makes. Shutdown is
// ordered and bounded: it cancels the calls still in flight, so none waits
// out its agent's time-out, lets their ends run, then joins the threads.
// Calls started after the shutdown has begun end at once with CANCELLED.
//
// The queue also times the pauses of the operations it drives (the wait
// between two status reads of a poll, say) with gRPC alarms on the same
// queue: a pause holds no thread, so that a poll of thousands of links
// costs no more threads than their calls, and it ends with the calls on
// shutdown. A timer of our own (a thread and a heap of deadlines) would
// add a thread and a second shutdown to order; the alarm reuses both.
//
// One thread drives the queue; each further thread joins only while the
// ends have started more calls than its share, and waits without polling
// otherwise. gRPC hands the polling from one waiting thread to the next
// after each batch of events, so a thread that polls a quiet queue costs
// every answer a wake-up; yet an end that starts hundreds of calls (the next
// step of a chain, a fan-out over links) keeps its thread from the answers
// that come back meanwhile. Measured on the simulated fleet: four threads
// polling made a 16-QCU configure sequence 10% slower than this, and an
// inspection of 256 agents twice as slow while 1,024 calls waited; one
// thread made a 256-QCU sequence 15% slower. Calls started elsewhere (a
// caller's fan-out) leave the queue only their ends, which one thread keeps
// up with; so does the first call an end of theirs starts (the operation
// after its version check), which takes its caller's call's place.
// Otherwise, every call an end starts counts: a chain started by an end
// stays counted from link to link.
//
// A thread that waits for an operation of its own on a CallerQueue
// (caller_queue.h) has the calls it starts end on that queue instead, and
// runs their ends itself: a synchronous operation costs no thread of this
// queue and no hand-over from one. Such calls still end with the queue's
// shutdown, which waits until their ends have run.
//
// Thread-safety: calls may be started from any thread; Shutdown may be
// called from any thread but a thread of the queue or one that waits on a
// CallerQueue, and more than once.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <mutex>
#include <shared_mutex>
#include <stop_token>
#include <thread>
#include <vector>

#include <grpcpp/completion_queue.h>

#include "base/async/completion.h"
#include "base/async/context.h"

namespace qavo {

class CallQueue;
class CallerQueue;

// The end of a started call: runs once the call's tag has come back.
class CallEnd {
 public:
  // Runs on a thread of the queue, or on the thread that waits for the
  // call on its CallerQueue; must not wait for other calls, whose ends may
  // need that thread.
  virtual void Run() = 0;

 protected:
  virtual ~CallEnd() = default;

 private:
  friend class CallQueue;
  bool counted_ = false;  // set by the queue as the call starts (see Starting)
  // Set as the call starts on the queue of a thread that waits for it: the
  // call queue it was started on, and that waiting thread's queue.
  CallQueue* started_on_ = nullptr;
  CallerQueue* caller_ = nullptr;
};

class CallQueue {
 public:
  // The most threads that run ends at once. Ends are short (a log record
  // and a hand-off), so a few keep up with thousands of calls.
  static constexpr std::size_t kDefaultThreads = 4;
  // The calls and timers that ends added and still in flight that each
  // thread beyond the first waits for: the second thread polls above 256,
  // the third above 512, and so on. At least 1.
  static constexpr std::size_t kDefaultCallsPerThread = 256;

  explicit CallQueue(std::size_t threads = kDefaultThreads, std::size_t calls_per_thread = kDefaultCallsPerThread);
  // Shuts down if Shutdown has not run.
  ~CallQueue();
  CallQueue(const CallQueue&) = delete;
  CallQueue& operator=(const CallQueue&) = delete;

  // Runs `start(queue)` to start one call on the queue, whose tag is `end`,
  // unless the queue is shutting down, in which case it returns false and
  // starts nothing.
  template <typename Start>
  bool StartOn(CallEnd& end, Start&& start) {
    std::shared_lock lock(state_mu_);
    if (closing_.stop_requested()) return false;
    start(Starting(end));
    return true;
  }

  // Calls `done` on a thread of the queue once `delay` has passed, holding
  // no thread meanwhile. The context's end (its deadline included) ends the
  // timer at once with the context's error, and the queue's shutdown with
  // CANCELLED; so does starting a timer once either has happened.
  void StartTimer(const Context& ctx, std::chrono::nanoseconds delay, Completion<void> done);

  // Requested once the shutdown begins; a call cancels itself on it.
  std::stop_token closing() const { return closing_.get_token(); }

  // Cancels the calls in flight, shuts the queue down, runs the ends that
  // are left and joins the threads; returns once the ends of the calls that
  // waiting threads drive have run as well.
  void Shutdown();

 private:
  friend class CallerQueue;
  class PendingTimer;

  // The completion queue `end` is to start on: the waiting thread's own
  // queue if one is open on this thread, else this one.
  grpc::CompletionQueue* Starting(CallEnd& end);
  // Counts `end` when a thread of this queue starts it, unless it is the
  // first call of an end that was not counted, and wakes the thread whose
  // share that exceeds.
  void Count(CallEnd& end);
  // Runs the end of a tag that has come back.
  void End(void* tag);
  // Runs the end of a call started on a waiting thread's queue, on that
  // thread.
  static void EndOnCaller(CallEnd& end);
  // Runs the ends that come back until the queue is shut down and drained.
  void Drive();
  // Thread `rank` (from 1): runs ends only while the counted calls in flight
  // exceed its share, and waits without polling otherwise.
  void DriveWhileBusy(std::size_t rank);
  bool Busy(std::size_t rank) const {
    return counted_in_flight_.load(std::memory_order_relaxed) > rank * calls_per_thread_;
  }

  const std::size_t calls_per_thread_;
  grpc::CompletionQueue queue_;
  // Calls and timers counted as they started (see Starting) whose tags have
  // not come back.
  std::atomic<std::size_t> counted_in_flight_{0};
  std::mutex busy_mu_;
  // Woken as a thread's share is exceeded, and by the shutdown.
  std::condition_variable_any busy_;
  // Held shared while a call starts, exclusively while the shutdown begins,
  // so that no call starts on a queue that is shut down.
  std::shared_mutex state_mu_;
  std::stop_source closing_;
  std::mutex callers_mu_;
  // Woken as the last call that a waiting thread drives ends.
  std::condition_variable callers_done_;
  // Calls started on waiting threads' queues whose ends have not run;
  // guarded by callers_mu_.
  std::size_t on_callers_ = 0;
  std::mutex join_mu_;
  std::vector<std::jthread> threads_;  // guarded by join_mu_
};

}  // namespace qavo
