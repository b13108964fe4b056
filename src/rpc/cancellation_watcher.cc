#include "rpc/cancellation_watcher.h"

#include <utility>
#include <vector>

namespace qavo {

CancellationWatcher::CancellationWatcher(std::chrono::nanoseconds poll_period)
    : poll_period_(poll_period), thread_([this](std::stop_token stop) { Run(std::move(stop)); }) {}

CancellationWatcher::~CancellationWatcher() {
  thread_.request_stop();
  thread_.join();
}

CancellationWatcher::CallWatch::~CallWatch() {
  watcher_.Forget(id_);
  ctx_.Cancel();
}

CancellationWatcher::CallWatch CancellationWatcher::Watch(std::function<bool()> cancelled, Context ctx) {
  std::uint64_t id = 0;
  bool cancel = false;
  {
    const std::lock_guard lock(mutex_);
    id = next_id_++;
    cancel = cancel_all_;
    if (!cancel) calls_.emplace(id, WatchedCall{std::move(cancelled), ctx});
  }
  if (cancel) {
    ctx.Cancel();
  } else {
    calls_added_.notify_one();
  }
  return CallWatch(*this, id, std::move(ctx));
}

void CancellationWatcher::CancelAll() {
  std::map<std::uint64_t, WatchedCall> cancelled;
  {
    const std::lock_guard lock(mutex_);
    cancel_all_ = true;
    cancelled.swap(calls_);
  }
  // As in Run: the contexts' stop callbacks run outside the lock. The
  // newest calls end first: a call that waits for something an older call
  // holds (the service lock) must not get it from an older call that ends
  // before the wait does.
  for (auto call = cancelled.rbegin(); call != cancelled.rend(); ++call) EndCall(call->second.ctx);
}

void CancellationWatcher::EndCall(const Context& ctx) {
  // A call that gRPC ended because its deadline passed ends with the
  // deadline's error, not as cancelled.
  if (!ctx.Err()) ctx.Cancel();
}

void CancellationWatcher::Forget(std::uint64_t id) {
  const std::lock_guard lock(mutex_);
  calls_.erase(id);
}

void CancellationWatcher::Run(std::stop_token stop) {
  std::unique_lock lock(mutex_);
  while (!stop.stop_requested()) {
    if (!calls_added_.wait(lock, stop, [this] { return !calls_.empty(); })) break;
    // Calls added meanwhile wait for the next look: only the wait for a
    // first call is woken by them.
    between_looks_.wait_for(lock, stop, poll_period_, [] { return false; });
    std::vector<Context> ended;
    for (auto it = calls_.begin(); it != calls_.end();) {
      if (it->second.cancelled()) {
        ended.push_back(std::move(it->second.ctx));
        it = calls_.erase(it);
      } else {
        ++it;
      }
    }
    // Cancelling runs the contexts' stop callbacks, which may do anything,
    // watching a new call included: not under the lock.
    lock.unlock();
    for (const Context& ctx : ended) EndCall(ctx);
    lock.lock();
  }
}

}  // namespace qavo
