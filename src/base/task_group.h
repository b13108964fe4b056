// A TaskGroup runs tasks on threads of their own under one shared context.
// The first task that fails cancels that context, so the others can stop
// early; Wait joins every task and returns the first error.
//
// The group's context is derived from the parent given at construction:
// cancelling the parent cancels the tasks, a failing task never cancels the
// parent. The destructor waits for every task, so no thread outlives its
// group.
//
// Thread-safety: Go may be called from any thread, the group's tasks
// included; Wait and the destructor must not be called from a task of the
// same group.
#pragma once

#include <functional>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

#include "base/context.h"
#include "base/error.h"

namespace qavo {

class TaskGroup {
 public:
  using Task = std::function<Result<void>(const Context&)>;

  explicit TaskGroup(const Context& parent);
  ~TaskGroup();
  TaskGroup(const TaskGroup&) = delete;
  TaskGroup& operator=(const TaskGroup&) = delete;

  // The context every task receives; cancelled at the first error.
  const Context& context() const { return context_; }

  // Starts `task` on a new thread.
  void Go(Task task);

  // Joins every task started so far (and those they start) and returns the
  // first error any of them returned.
  Result<void> Wait();

 private:
  void Record(const Error& err);

  Context context_;
  std::mutex mutex_;
  std::vector<std::jthread> threads_;   // guarded by mutex_
  std::optional<Error> first_error_;    // guarded by mutex_
};

}  // namespace qavo
