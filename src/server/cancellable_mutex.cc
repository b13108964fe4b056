#include "server/cancellable_mutex.h"

#include <condition_variable>
#include <optional>
#include <utility>

namespace qavo {

// One waiting Lock call; it lives on that call's stack.
struct CancellableMutex::Waiter {
  bool granted = false;  // guarded by state_mu_; the lock was handed to it
  std::condition_variable_any handed_over;
};

Result<CancellableMutex::Hold> CancellableMutex::Lock(const Context& ctx) {
  std::unique_lock lock(state_mu_);
  if (!held_) {
    held_ = true;
    return Hold(*this);
  }
  Waiter waiter;
  const auto place = queue_.insert(queue_.end(), &waiter);
  const auto granted = [&waiter] { return waiter.granted; };
  if (const auto deadline = ctx.Deadline()) {
    waiter.handed_over.wait_until(lock, ctx.StopToken(), *deadline, granted);
  } else {
    waiter.handed_over.wait(lock, ctx.StopToken(), granted);
  }
  if (waiter.granted) {
    if (std::optional<Error> ended = ctx.Err()) {
      // Handed over as the context ended: the call goes no further, so the
      // lock passes on to the next waiter.
      lock.unlock();
      Unlock();
      return Fail(std::move(*ended));
    }
    return Hold(*this);
  }
  queue_.erase(place);
  return Fail(ctx.Err().value_or(Error::Of(kDeadlineExceeded)));
}

std::size_t CancellableMutex::waiting() const {
  const std::lock_guard lock(state_mu_);
  return queue_.size();
}

void CancellableMutex::Unlock() {
  const std::lock_guard lock(state_mu_);
  if (queue_.empty()) {
    held_ = false;
    return;
  }
  // The lock stays held: it passes straight to the first waiter.
  Waiter* next = queue_.front();
  queue_.pop_front();
  next->granted = true;
  next->handed_over.notify_one();
}

}  // namespace qavo
