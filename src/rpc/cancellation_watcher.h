// CancellationWatcher cancels the contexts of calls that end early while
// their steps still run inside the gRPC method that started them: the
// client cancelled the call or went away, or the server is stopping and
// cancels every call in progress.
//
// gRPC's callback API tells a call's reactor of its cancellation
// (grpc::ServerUnaryReactor::OnCancel) once the cancellation has happened
// and the method that started the call has returned, not before: gRPC 1.51
// counts both conditions and calls OnCancel when the last is met. A call
// that has left the method, such as one waiting for a lock, therefore
// learns of its end from gRPC at once and needs no watch. A step that runs
// inside the method (a handler that found the service lock free and runs
// on gRPC's thread) only learns of it by asking
// (grpc::ServerContext::IsCancelled). So the calls are watched only while
// they are inside the method: one thread asks each of them once per poll
// period, and cancels the context of every call that says so. The watched
// calls are those on gRPC's threads at that moment, a few however many calls
// wait; the thread sleeps while there are none.
//
// Once the server stops, the watcher looks more often: gRPC then cancels
// every call, and a handler that runs inside its method should end soon
// after, so that the stop does not wait a poll period for it.
//
// Thread-safety: Watch, watching and Stopping may be called from any
// thread; each CallWatch belongs to the thread that runs its call's method.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <functional>
#include <list>
#include <mutex>
#include <stop_token>
#include <thread>

#include "base/async/context.h"

namespace qavo {

// How often the watcher looks; tests shorten or lengthen it.
struct CancellationWatcherTimings {
  // How long a cancelled call that runs inside its method may go
  // unnoticed.
  std::chrono::nanoseconds poll_period = std::chrono::milliseconds(100);
  // The same once the server is stopping.
  std::chrono::nanoseconds stopping_poll_period = std::chrono::milliseconds(1);
};

class CancellationWatcher {
 public:
  explicit CancellationWatcher(CancellationWatcherTimings timings = {});
  CancellationWatcher(const CancellationWatcher&) = delete;
  CancellationWatcher& operator=(const CancellationWatcher&) = delete;
  // Joins the watching thread; every CallWatch must have ended.
  ~CancellationWatcher();

 private:
  struct WatchedCall {
    std::function<bool()> cancelled;
    Context ctx;
    bool ended = false;  // found cancelled, and so not asked again
  };

 public:
  // The watch over one call; it ends when the CallWatch is destroyed,
  // leaving the call's context as it is.
  class [[nodiscard]] CallWatch {
   public:
    CallWatch(const CallWatch&) = delete;
    CallWatch& operator=(const CallWatch&) = delete;
    ~CallWatch();

   private:
    friend class CancellationWatcher;
    CallWatch(CancellationWatcher& watcher, std::list<WatchedCall>::iterator call) : watcher_(watcher), call_(call) {}

    CancellationWatcher& watcher_;
    std::list<WatchedCall>::iterator call_;
  };

  // Cancels `ctx` once `cancelled` returns true, unless the context has
  // ended meanwhile. `cancelled` is called on the watching thread, never
  // after the watch has ended.
  CallWatch Watch(std::function<bool()> cancelled, Context ctx);

  // How many calls are being watched at this moment.
  std::size_t watching() const;

  // The server is stopping: from now on the watcher looks every stopping
  // poll period.
  void Stopping();

  // Ends a call's context as one that ended early: cancels it, unless it
  // has already ended, at its deadline included.
  static void EndCall(const Context& ctx);

 private:
  void Run(std::stop_token stop);
  void Forget(std::list<WatchedCall>::iterator call);

  const CancellationWatcherTimings timings_;
  mutable std::mutex mutex_;
  std::condition_variable_any calls_added_;
  // The wait between two looks, which a stop of the watcher or of the
  // server ends early.
  std::condition_variable_any between_looks_;
  bool stopping_ = false;  // guarded by mutex_; set by Stopping
  // The calls being watched; guarded by mutex_. Each node is made and
  // destroyed outside the lock and spliced in and out under it.
  std::list<WatchedCall> calls_;
  std::jthread thread_;  // last: starts after the members above exist
};

}  // namespace qavo
