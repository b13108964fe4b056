#include "server/pipeline/cancellable_mutex.h"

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
  // Guarded by state_mu_; valid while queued with a deadline.
  std::optional<Deadlines::iterator> by_deadline;
  bool queued = false;  // guarded by state_mu_
  // Last: destroyed first, so a running stop callback never sees the other
  // members gone.
  std::optional<std::stop_callback<std::function<void()>>> on_cancel;
};

CancellableMutex::CancellableMutex() : timer_([this](std::stop_token stop) { EndPassedDeadlines(std::move(stop)); }) {}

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
    if (const std::optional<Context::Clock::time_point> deadline = ctx.Deadline()) {
      waiter->by_deadline = deadlines_.emplace(*deadline, waiter.get());
      // The timer looks again only for a deadline before the one it waits
      // for.
      wake_timer = *waiter->by_deadline == deadlines_.begin();
      if (wake_timer) ++earlier_deadlines_;
    }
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
  DequeueLocked(waiter);
  return true;
}

void CancellableMutex::DequeueLocked(Waiter& waiter) {
  queue_.erase(waiter.place);
  if (waiter.by_deadline) deadlines_.erase(*waiter.by_deadline);
  waiter.by_deadline.reset();
  waiter.queued = false;
}

void CancellableMutex::GiveUp(const WaiterPtr& waiter) {
  if (Dequeue(*waiter)) EndWait(*waiter);
}

void CancellableMutex::EndWait(Waiter& waiter) {
  waiter.granted(Fail(waiter.ctx.Err().value_or(Error::Of(kDeadlineExceeded))));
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
    next = queue_.front();
    DequeueLocked(*next);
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
    std::vector<WaiterPtr> passed;
    while (!deadlines_.empty() && deadlines_.begin()->first <= now) {
      Waiter& waiter = *deadlines_.begin()->second;
      passed.push_back(*waiter.place);
      DequeueLocked(waiter);
    }
    if (!passed.empty()) {
      // The callbacks may do anything, waiting for this lock included.
      lock.unlock();
      for (const WaiterPtr& waiter : passed) EndWait(*waiter);
      passed.clear();
      lock.lock();
      continue;
    }
    const std::uint64_t seen = earlier_deadlines_;
    const auto earlier = [this, seen] { return earlier_deadlines_ != seen; };
    if (deadlines_.empty()) {
      deadlines_changed_.wait(lock, stop, earlier);
    } else {
      // A copy: the wait reads it again after the lock's release, when its
      // waiter may be gone.
      const Context::Clock::time_point next = deadlines_.begin()->first;
      deadlines_changed_.wait_until(lock, stop, next, earlier);
    }
  }
}

}  // namespace qavo
