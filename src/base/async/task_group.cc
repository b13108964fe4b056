/*
 * Joins tasks and asynchronous operations through one count: Track raises it, and the completion
 * it returns lowers it. That completion records a failure before lowering the count, so Wait, once
 * woken, finds the error already stored.
 */
#include "base/async/task_group.h"

#include <utility>

namespace qavo {

TaskGroup::TaskGroup(const Context& parent, Executor& executor) : executor_(executor), context_(parent.WithCancel()) {}

TaskGroup::~TaskGroup() { running_.Wait(); }

void TaskGroup::Start(Task task) {
  // Track runs while the capture is built, before Submit, so a Wait that follows Start cannot miss
  // a task still queued.
  executor_.Submit([this, done = Track(), task = std::move(task)]() mutable {
    Result<void> result;
    {
      const Task run = std::move(task);  // its captures go before the task is done
      result = run(context_);
    }
    done(std::move(result));
  });
}

Completion<void> TaskGroup::Track() {
  running_.Add();
  return [this](Result<void> result) {
    if (!result) Record(result.error());
    running_.Done();
  };
}

void TaskGroup::Record(const Error& err) {
  {
    std::lock_guard lock(mutex_);
    if (first_error_) return;
    first_error_ = err;
  }
  // Cancelled after the lock is released: a stop callback may run inside this call and fail
  // another tracked operation, which enters Record again and would deadlock on mutex_.
  context_.Cancel();
}

Result<void> TaskGroup::Wait() {
  running_.Wait();
  std::lock_guard lock(mutex_);
  if (first_error_) return Fail(*first_error_);
  return {};
}

}  // namespace qavo
