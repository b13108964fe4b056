#include "server/cancellable_mutex.h"

#include <algorithm>
#include <optional>
#include <utility>
#include <vector>

namespace qavo {

// One wait for the lock. It is shared by the queue and by its context's stop
// callback; whoever takes it out of the queue settles it.
struct CancellableMutex::Waiter {
  Waiter(Context waiting, Granted then) : ctx(std::move(waiting)), granted(std::move(then)) {}

  Context ctx;
  Granted granted;
  std::list<WaiterPtr>::iterator place;  // guarded by state_mu_; valid while queued
  bool queued = false;                   // guarded by state_mu_
  // Last: destroyed first, so a running stop callback never sees the other
  // members gone.
  std::optional<std::stop_callback<std::function<void()>>> on_cancel;
};

CancellableMutex::CancellableMutex()
    : timer_([this](std::stop_token stop) { EndPassedDeadlines(std::move(stop)); }) {}

CancellableMutex::~CancellableMutex() {
  timer_.request_stop();
  timer_.join();
}

void CancellableMutex::LockThen(const Context& ctx, Granted granted) {
  // A call whose context has ended goes no further, even past a free lock.
  if (std::optional<Error> ended = ctx.Err()) return granted(Fail(std::move(*ended)));
  WaiterPtr waiter;
  bool wake_timer = false;
  {
    std::unique_lock lock(state_mu_);
    if (!held_) {
      held_ = true;
      lock.unlock();
      granted(Hold(*this));
      return;
    }
    waiter = std::make_shared<Waiter>(ctx, std::move(granted));
    waiter->place = queue_.insert(queue_.end(), waiter);
    waiter->queued = true;
    // The timer looks again only for a deadline before the one it waits for.
    const std::optional<Context::Clock::time_point> deadline = ctx.Deadline();
    wake_timer = deadline && *deadline < timer_wakes_at_;
    if (wake_timer) ++deadlines_added_;
  }
  if (wake_timer) deadlines_changed_.notify_all();
  // Outside the lock: a context already cancelled runs the callback here.
  // The callback holds the waiter weakly, so a settled waiter is freed.
  std::weak_ptr<Waiter> weak = waiter;
  waiter->on_cancel.emplace(ctx.StopToken(), [this, weak] {
    if (WaiterPtr ended = weak.lock()) GiveUp(ended);
  });
}

Result<CancellableMutex::Hold> CancellableMutex::Lock(const Context& ctx) {
  std::mutex done_mu;
  std::condition_variable done;
  std::optional<Result<Hold>> outcome;
  LockThen(ctx, [&](Result<Hold> result) {
    const std::lock_guard lock(done_mu);
    outcome.emplace(std::move(result));
    done.notify_one();
  });
  std::unique_lock lock(done_mu);
  done.wait(lock, [&] { return outcome.has_value(); });
  return std::move(*outcome);
}

std::optional<CancellableMutex::Hold> CancellableMutex::TryLock() {
  const std::lock_guard lock(state_mu_);
  if (held_) return std::nullopt;
  held_ = true;
  return Hold(*this);
}

std::size_t CancellableMutex::waiting() const {
  const std::lock_guard lock(state_mu_);
  return queue_.size();
}

bool CancellableMutex::Dequeue(Waiter& waiter) {
  const std::lock_guard lock(state_mu_);
  if (!waiter.queued) return false;
  queue_.erase(waiter.place);
  waiter.queued = false;
  return true;
}

void CancellableMutex::GiveUp(const WaiterPtr& waiter) {
  if (!Dequeue(*waiter)) return;
  waiter->granted(Fail(waiter->ctx.Err().value_or(Error::Of(kDeadlineExceeded))));
}

void CancellableMutex::Unlock() {
  WaiterPtr next;
  {
    const std::lock_guard lock(state_mu_);
    if (queue_.empty()) {
      held_ = false;
      return;
    }
    // The lock stays held: it passes straight to the first waiter.
    next = std::move(queue_.front());
    queue_.pop_front();
    next->queued = false;
  }
  if (std::optional<Error> ended = next->ctx.Err()) {
    // Handed over as the context ended: the call goes no further, so the
    // lock passes on to the next waiter.
    next->granted(Fail(std::move(*ended)));
    Unlock();
    return;
  }
  next->granted(Hold(*this));
}

void CancellableMutex::EndPassedDeadlines(std::stop_token stop) {
  std::unique_lock lock(state_mu_);
  while (!stop.stop_requested()) {
    const auto now = Context::Clock::now();
    auto earliest = Context::Clock::time_point::max();
    std::vector<WaiterPtr> passed;
    for (const WaiterPtr& waiter : queue_) {
      const std::optional<Context::Clock::time_point> deadline = waiter->ctx.Deadline();
      if (!deadline) continue;
      if (*deadline <= now) {
        passed.push_back(waiter);
      } else {
        earliest = std::min(earliest, *deadline);
      }
    }
    if (!passed.empty()) {
      // The callbacks may do anything, waiting for this lock included.
      lock.unlock();
      for (const WaiterPtr& waiter : passed) GiveUp(waiter);
      passed.clear();
      lock.lock();
      continue;
    }
    timer_wakes_at_ = earliest;
    const std::uint64_t seen = deadlines_added_;
    const auto added = [this, seen] { return deadlines_added_ != seen; };
    if (earliest == Context::Clock::time_point::max()) {
      deadlines_changed_.wait(lock, stop, added);
    } else {
      deadlines_changed_.wait_until(lock, stop, earliest, added);
    }
  }
}

}  // namespace qavo
