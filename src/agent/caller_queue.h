// A CallerQueue is the completion queue of one thread's wait for an
// operation it started: while one is open on a thread, the agent calls and
// timers that the thread starts on a CallQueue (call_queue.h) end on it
// rather than on the shared queue, and the waiting thread runs their ends
// itself. A synchronous operation blocks its caller in any case; waiting
// this way it needs no thread of the call queue to hand its outcome over:
// the reply wakes the thread that waits for it, as a blocking gRPC call's
// does. The calls that the ends start (the operation after its version
// check, the next step of a chain) are started on the waiting thread as
// well, so the whole operation stays on its queue.
//
// AwaitOnCaller is Await (base/async/completion.h) over such a queue:
//
//   Result<Reply> reply = AwaitOnCaller<Reply>([&](Completion<Reply> done) { agent.AsyncCall(ctx, std::move(done)); });
//
// Fan-outs and sequences do not wait this way: they start their calls on the
// shared queue and hold no thread while the agents work.
//
// An operation whose completion runs on another thread (one that ends
// elsewhere than on a call queue) wakes the waiting thread. The wait returns
// once the outcome is in and every call started on the queue has ended, so
// that no call outlives the queue it ends on. Cancels, deadlines and the
// call queue's shutdown reach the calls as they reach any other: their ends
// come back to the waiting thread at once.
//
// Thread-safety: a queue belongs to the thread that opened it, and only
// Ended may be called from another thread. Waits on one thread nest: the
// innermost open queue takes the thread's calls until it closes.
#pragma once

#include <cstddef>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>
#include <utility>

#include <grpcpp/completion_queue.h>

#include "base/async/completion.h"
#include "base/error/error.h"

namespace grpc {
class Alarm;
}  // namespace grpc

namespace qavo {

class CallQueue;

class CallerQueue {
 public:
  // Opens a queue on this thread: the calls it starts from now on end here.
  CallerQueue();
  // Closes the queue, after running the ends of any call still in flight.
  ~CallerQueue();
  CallerQueue(const CallerQueue&) = delete;
  CallerQueue& operator=(const CallerQueue&) = delete;

  // The innermost queue open on this thread, or null.
  static CallerQueue* OfThisThread();

  // The operation waited for has its outcome. May be called from any
  // thread, once; from another thread it wakes the waiting one.
  void Ended();

  // Runs the ends of the calls that come back until Ended has been called
  // and no call started on the queue is in flight.
  void RunUntilEnded();

 private:
  friend class CallQueue;

  grpc::CompletionQueue* completion_queue() { return &queue_; }
  void CallStarted() { ++in_flight_; }
  void CallEnded() { --in_flight_; }
  // Waits for the next call's end and runs it.
  void RunNext();
  bool Done();

  grpc::CompletionQueue queue_;
  const std::thread::id owner_ = std::this_thread::get_id();
  // The queue this one hides on the thread until it closes.
  CallerQueue* const outer_;
  // Calls started on the queue whose ends have not run; the owner's alone.
  std::size_t in_flight_ = 0;
  std::mutex mu_;
  bool ended_ = false;  // guarded by mu_
  // Rings at once on the queue, with the queue itself as its tag, when the
  // outcome comes from another thread; guarded by mu_.
  std::unique_ptr<grpc::Alarm> wake_;
};

// Calls `start(done)`, which starts an operation that ends by calling
// `done`, and runs the ends of the calls it starts on this thread until its
// outcome is in. The waiting thread keeps its executor slot.
template <typename T, typename Start>
Result<T> AwaitOnCaller(Start&& start) {
  CallerQueue calls;
  std::optional<Result<T>> outcome;  // written before Ended, read after the wait
  std::forward<Start>(start)(Completion<T>([&](Result<T> result) {
    outcome.emplace(std::move(result));
    calls.Ended();
  }));
  calls.RunUntilEnded();
  return std::move(*outcome);
}

}  // namespace qavo
