#include "base/task_group.h"

#include <utility>

namespace qavo {

TaskGroup::TaskGroup(const Context& parent) : context_(parent.WithCancel()) {}

TaskGroup::~TaskGroup() { (void)Wait(); }

void TaskGroup::Go(Task task) {
  std::lock_guard lock(mutex_);
  threads_.emplace_back([this, task = std::move(task)] {
    if (Result<void> result = task(context_); !result) Record(result.error());
  });
}

void TaskGroup::Record(const Error& err) {
  {
    std::lock_guard lock(mutex_);
    if (first_error_) return;
    first_error_ = err;
  }
  context_.Cancel();
}

Result<void> TaskGroup::Wait() {
  // Tasks may start further tasks, so join in rounds until none is left.
  for (;;) {
    std::vector<std::jthread> round;
    {
      std::lock_guard lock(mutex_);
      if (threads_.empty()) break;
      round.swap(threads_);
    }
    for (std::jthread& thread : round) thread.join();
  }
  std::lock_guard lock(mutex_);
  if (first_error_) return Fail(*first_error_);
  return {};
}

}  // namespace qavo
