#include "base/async/wait_group.h"

#include "base/async/executor.h"

namespace qavo {

void WaitGroup::Add(std::size_t tasks) {
  std::lock_guard lock(mu_);
  pending_ += tasks;
}

void WaitGroup::Done() {
  // Notified under the lock: the waiter cannot return, and destroy the
  // group, before this call is finished with it.
  std::lock_guard lock(mu_);
  if (--pending_ == 0) none_left_.notify_all();
}

void WaitGroup::Wait() {
  const BlockingRegion waiting;
  std::unique_lock lock(mu_);
  none_left_.wait(lock, [this] { return pending_ == 0; });
}

}  // namespace qavo
