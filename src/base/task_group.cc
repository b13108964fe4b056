/*
 * Runs tasks on an executor under one shared cancellable context, counting them in running_ so
 * they can be waited for, and keeps the first failure, which cancels that context.
 */
#include "base/task_group.h"

#include <utility>

namespace qavo {

TaskGroup::TaskGroup(const Context& parent, Executor& executor) : executor_(executor), context_(parent.WithCancel()) {}

TaskGroup::~TaskGroup() { running_.Wait(); }

void TaskGroup::Go(Task task) {
  // Counted before Submit, so that Wait cannot return while the task is still queued.
  running_.Add();
  executor_.Submit([this, task = std::move(task)]() mutable {
    {
      const Task run = std::move(task);  // its captures go before Done
      if (Result<void> result = run(context_); !result) Record(result.error());
    }
    running_.Done();
  });
}

void TaskGroup::Record(const Error& err) {
  {
    std::lock_guard lock(mutex_);
    if (first_error_) return;
    first_error_ = err;
  }
  // Reached only by the first error; later ones return above.
  context_.Cancel();
}

Result<void> TaskGroup::Wait() {
  running_.Wait();
  std::lock_guard lock(mutex_);
  if (first_error_) return Fail(*first_error_);
  return {};
}

}  // namespace qavo
