// CancellationWatcher cancels the contexts of calls that ended before their
// handler did: the client cancelled the call or went away, or the server is
// shutting down and cancels every call in progress.
//
// gRPC tells a callback call of its cancellation only once the method that
// started it has returned; a handler that runs inside that method only
// learns it by asking (grpc::ServerContext::IsCancelled). So one thread
// asks, while calls are being watched, for each of them once per poll
// period, and cancels the context of every call that says so. The thread
// sleeps while no call is being watched.
//
// When the server stops, CancelAll ends every call at once: the contexts of
// the calls being watched are cancelled, and so is the context of every call
// watched afterwards.
//
// Thread-safety: Watch and CancelAll may be called from any thread; each
// Watch object belongs to the thread that handles its call.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <stop_token>
#include <thread>

#include "base/context.h"

namespace qavo {

class CancellationWatcher {
 public:
  // How long a cancelled call may go unnoticed.
  static constexpr std::chrono::milliseconds kDefaultPollPeriod{100};

  explicit CancellationWatcher(std::chrono::nanoseconds poll_period = kDefaultPollPeriod);
  CancellationWatcher(const CancellationWatcher&) = delete;
  CancellationWatcher& operator=(const CancellationWatcher&) = delete;
  // Joins the watching thread; every Watch must have ended.
  ~CancellationWatcher();

  // The watch over one call, from Watch until the end of its handler. Ending
  // it cancels the call's context, as the call is over.
  class [[nodiscard]] CallWatch {
   public:
    CallWatch(const CallWatch&) = delete;
    CallWatch& operator=(const CallWatch&) = delete;
    ~CallWatch();

   private:
    friend class CancellationWatcher;
    CallWatch(CancellationWatcher& watcher, std::uint64_t id, Context ctx)
        : watcher_(watcher), id_(id), ctx_(std::move(ctx)) {}

    CancellationWatcher& watcher_;
    std::uint64_t id_;
    Context ctx_;
  };

  // Cancels `ctx` once `cancelled` returns true. `cancelled` is called on the
  // watching thread, never after the watch has ended.
  CallWatch Watch(std::function<bool()> cancelled, Context ctx);

  // Cancels the contexts of every call being watched and of every call
  // watched from now on.
  void CancelAll();

  // Ends a call's context as one that ended early: cancels it, unless it
  // has already ended, at its deadline included.
  static void EndCall(const Context& ctx);

 private:
  struct WatchedCall {
    std::function<bool()> cancelled;
    Context ctx;
  };

  void Run(std::stop_token stop);
  void Forget(std::uint64_t id);

  const std::chrono::nanoseconds poll_period_;
  std::mutex mutex_;
  std::condition_variable_any calls_added_;
  // The wait between two looks, which only a stop ends early.
  std::condition_variable_any between_looks_;
  std::uint64_t next_id_ = 0;  // guarded by mutex_
  bool cancel_all_ = false;    // guarded by mutex_
  // The calls being watched, by watch number; guarded by mutex_. A call
  // leaves it when its watch ends or when it is found cancelled.
  std::map<std::uint64_t, WatchedCall> calls_;
  std::jthread thread_;  // last: starts after the members above exist
};

}  // namespace qavo
