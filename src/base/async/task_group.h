// A TaskGroup runs tasks under one shared context on the executor it is
// given. The first task that fails
// cancels that context, so the others can stop early; Wait waits for every
// task and returns the first error.
//
// The group's context is derived from the parent given at construction:
// cancelling the parent cancels the tasks, a failing task never cancels the
// parent. The destructor waits for every task, so no task outlives its
// group.
//
// Tasks are short pieces of work (an agent call, a step of a partition
// sequence); a task may start its own groups and wait for them, which gives
// its executor slot up meanwhile (executor.h). Long-lived loops and servers
// belong on threads of their own, not here.
//
// A group also counts asynchronous operations that end through a
// Completion (completion.h), such as agent calls in gRPC's asynchronous form:
// one thread can start thousands of them under the group's context, none
// holding a thread while it is in flight, and a failing one cancels the
// others as a failing task does.
//
//   TaskGroup group(ctx, executor);
//   for (const AgentPtr& agent : agents) agent->AsyncGetQCUStatus(group.context(), Collect(group.Track()));
//   return group.Wait();
//
// Thread-safety: Start and Track may be called from any thread, the group's
// tasks and completions included, and the completions Track returns may be
// called from any thread; Wait and the destructor must not be called from a
// task of the same group.
#pragma once

#include <functional>
#include <mutex>
#include <optional>

#include "base/async/completion.h"
#include "base/async/context.h"
#include "base/async/executor.h"
#include "base/async/wait_group.h"
#include "base/error/error.h"

namespace qavo {

class TaskGroup {
 public:
  using Task = std::function<Result<void>(const Context&)>;

  TaskGroup(const Context& parent, Executor& executor);
  ~TaskGroup();
  TaskGroup(const TaskGroup&) = delete;
  TaskGroup& operator=(const TaskGroup&) = delete;

  // The context every task receives; cancelled at the first error.
  const Context& context() const { return context_; }

  // Queues `task` on the executor.
  void Start(Task task);

  // Counts one asynchronous operation under context() as a task of the
  // group; the operation ends it by calling the returned completion once
  // with its outcome.
  Completion<void> Track();

  // Waits for every task started so far (and those they start) and returns
  // the first error any of them returned.
  Result<void> Wait();

 private:
  void Record(const Error& err);

  Executor& executor_;
  Context context_;
  WaitGroup running_;
  std::mutex mutex_;
  std::optional<Error> first_error_;  // guarded by mutex_
};

}  // namespace qavo
