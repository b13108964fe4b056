#include "rpc/cancellation_watcher.h"

#include <utility>
#include <vector>

namespace qavo {

CancellationWatcher::CancellationWatcher(CancellationWatcherTimings timings)
    : timings_(timings), thread_([this](std::stop_token stop) { Run(std::move(stop)); }) {}

CancellationWatcher::~CancellationWatcher() {
  thread_.request_stop();
  thread_.join();
}

CancellationWatcher::CallWatch::~CallWatch() { watcher_.Forget(call_); }

CancellationWatcher::CallWatch CancellationWatcher::Watch(std::function<bool()> cancelled, Context ctx) {
  // The node is made, and later freed, outside the lock: under it a call
  // only splices.
  std::list<WatchedCall> added;
  added.push_back(WatchedCall{std::move(cancelled), std::move(ctx)});
  const auto call = added.begin();
  bool first = false;
  {
    const std::lock_guard lock(mutex_);
    first = calls_.empty();
    calls_.splice(calls_.end(), added);
  }
  // Only the wait for a first call is woken: calls added meanwhile wait
  // for the next look.
  if (first) calls_added_.notify_one();
  return CallWatch(*this, call);
}

std::size_t CancellationWatcher::watching() const {
  const std::lock_guard lock(mutex_);
  return calls_.size();
}

void CancellationWatcher::Stopping() {
  {
    const std::lock_guard lock(mutex_);
    stopping_ = true;
  }
  between_looks_.notify_all();
}

void CancellationWatcher::EndCall(const Context& ctx) {
  // A call that gRPC ended because its deadline passed ends with the
  // deadline's error, not as cancelled.
  if (!ctx.Err()) ctx.Cancel();
}

void CancellationWatcher::Forget(std::list<WatchedCall>::iterator call) {
  std::list<WatchedCall> forgotten;
  const std::lock_guard lock(mutex_);
  forgotten.splice(forgotten.end(), calls_, call);
}

void CancellationWatcher::Run(std::stop_token stop) {
  std::unique_lock lock(mutex_);
  while (!stop.stop_requested()) {
    if (!calls_added_.wait(lock, stop, [this] { return !calls_.empty(); })) break;
    if (stopping_) {
      between_looks_.wait_for(lock, stop, timings_.stopping_poll_period, [] { return false; });
    } else {
      between_looks_.wait_for(lock, stop, timings_.poll_period, [this] { return stopping_; });
    }
    std::vector<Context> ended;
    for (WatchedCall& call : calls_) {
      if (call.ended || !call.cancelled()) continue;
      call.ended = true;
      ended.push_back(call.ctx);
    }
    // Cancelling runs the contexts' stop callbacks, which may do anything,
    // watching a new call included: not under the lock.
    lock.unlock();
    for (const Context& ctx : ended) EndCall(ctx);
    lock.lock();
  }
}

}  // namespace qavo
