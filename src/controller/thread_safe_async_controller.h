// ThreadSafeAsyncController is the partition controller: the record table
// (AsyncController) behind one lock, the three operations that start a
// partition's background task (create, reset, removal) and the tasks
// themselves, and two loops: the retry loop, which removes partitions
// marked for removal, resets partitions in error and retries failed
// operations (moving a relocatable partition to other QCUs), and the health
// loop, which probes every active partition through its agents.
//
// Every client operation holds the lock from its start to its end, agent
// calls of placement included; the one exception is a start-up
// registration of an active partition given without its configuration,
// which asks the agents for it before it takes the lock (the server's
// start-up asks for every partition's configuration at once and hands each
// in). A task or a loop takes it only for each short step (reading a
// record, recording an outcome), never while it talks to agents. A task
// records its outcome only while its operation is still the partition's
// latest (the record's generation), so a cancelled task never overwrites
// the operation that replaced it.
//
// A task holds no thread while its machines work: it starts the fabric
// core's started sequences and queries and goes on from their completions.
// Each of its steps runs on the fabric core's executor, never on the
// thread that ended an agent call: a step may take the lock, and placement
// holds the lock while it waits for replies that the call queue's threads
// deliver. The loops run on a thread each.
//
// Close stops the loops, cancels the deadline of every task and waits until
// each has ended; from its start no task records an outcome, so a
// partition whose operation was under way keeps in the store the state it
// had, as after a process exit.
//
// Thread-safety: every Controller operation may be called from any thread
// at once; Close is called once, after the last other call, and before the
// fabric core and the store given at construction go away.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

#include "base/async/context.h"
#include "base/async/executor.h"
#include "base/async/joined_context.h"
#include "base/async/wait_group.h"
#include "controller/controller.h"
#include "controller/records/async_controller.h"
#include "controller/tasks/background_tasks.h"
#include "controller/thread_safe_async_controller_options.h"
#include "logging/logger.h"
#include "storage/storage.h"
#include "yorn/yorn.h"

namespace qavo {

// A new controller over `yorn` and `storage`, which must outlive it; with
// `options.health_check_loop_enabled` its health and retry loops start at
// once.
ControllerPtr NewThreadSafeAsyncControllerWithOptions(const ThreadSafeAsyncControllerOptions& options, Yorn& yorn,
                                                      Storage& storage, const LoggerPtr& logger);

class ThreadSafeAsyncController final : public Controller {
 public:
  ThreadSafeAsyncController(const ThreadSafeAsyncControllerOptions& options, Yorn& yorn, Storage& storage,
                            const LoggerPtr& logger);
  // Closes the controller when its owner has not.
  ~ThreadSafeAsyncController() override;

  Result<std::vector<yorngrpc::AllocationSpec>> FindAllocations(
      const yorngrpc::FindAllocationsRequest& request) override;
  Result<yorngrpc::AllocationSpec> CreateAllocation(const yorngrpc::CreateAllocationRequest& request) override;
  Result<std::vector<yorngrpc::PartitionSpec>> FindPartitions(const Context& ctx,
                                                              const yorngrpc::FindPartitionsRequest& request,
                                                              const StringSet& allowed_allocations) override;
  Result<AllocatedPartition> AllocatePartition(const Context& ctx, const PartitionAllocationOptions& options) override;
  Result<void> OpenPartition(const AllocationPartitionID& id, fabric::Partition partition,
                             const PartitionControllerOptions& options) override;
  Result<void> ClosePartition(const AllocationPartitionID& id, bool force) override;
  Result<void> ResetPartition(const AllocationPartitionID& id, bool relocatable) override;
  Result<yorngrpc::PartitionStatus> GetPartitionStatus(const AllocationPartitionID& id) override;
  Result<yorngrpc::PartitionConfig> GetPartitionQcuofConfig(const AllocationPartitionID& id, int kxd) override;
  Result<void> StopPartitionOperation(const AllocationPartitionID& id) override;
  void Close() override;

 private:
  // One partition task under way: what its steps share until it ends.
  struct TaskRun {
    TaskRun(AllocationPartitionID task_id, OperationGeneration task_generation, Context task_deadline)
        : id(std::move(task_id)), generation(task_generation), deadline(std::move(task_deadline)) {}

    const AllocationPartitionID id;
    const OperationGeneration generation;
    const Context deadline;
    LoggerPtr logger;  // tagged with the task's operation as it begins
    // Read from the record as the task begins; the started sequences refer
    // to it until they end.
    AsyncController::YornPartition partition{};
  };
  using TaskRunPtr = std::shared_ptr<TaskRun>;
  // A partition task's first step (partition_tasks.cc).
  using Routine = void (ThreadSafeAsyncController::*)(const TaskRunPtr& run);

  // Runs `step` on the record table with the lock held.
  template <typename Step>
  std::invoke_result_t<Step, AsyncController&> Locked(Step&& step) {
    std::lock_guard lock(mutex_);
    return std::forward<Step>(step)(state_);
  }
  // Runs a task's outcome `step` with the lock held, unless the controller
  // is closing; whether it ran.
  template <typename Step>
  bool RecordOutcome(Step&& step) {
    std::lock_guard lock(mutex_);
    if (closing_) return false;
    std::forward<Step>(step)(state_);
    return true;
  }
  // A completion that hands its outcome to `next` on the executor: `next`
  // may take the lock, which placement holds while it waits for replies
  // that the thread ending this call may be the one to deliver.
  template <typename Outcome, typename Next>
  std::function<void(Outcome)> OnExecutor(Next next) {
    return [this, next = std::move(next)](Outcome outcome) mutable {
      executor_.Submit([next = std::move(next), outcome = std::move(outcome)]() mutable { next(std::move(outcome)); });
    };
  }

  // Gives operation `generation` of `id` a deadline of AsyncContextTimeout,
  // stores its cancel function in the record and begins `routine` on the
  // executor. Needs mutex_.
  void StartTaskLocked(const AllocationPartitionID& id, OperationGeneration generation, Routine routine);
  // The partition's QCUoF configuration from its agents, within
  // GetPartitionConfigTimeout; Close ends the wait.
  Result<yorngrpc::PartitionConfig> BuildPartitionConfig(const fabric::Partition& partition);

  // ---- The tasks (partition_tasks.cc) ----

  void OpenPartitionRoutine(const TaskRunPtr& run);
  void ResetPartitionRoutine(const TaskRunPtr& run);
  void ClosePartitionRoutine(const TaskRunPtr& run);
  // Tags the task's logger with `operation`, logs its start and reads its
  // partition; false (logged) when the record is gone.
  bool BeginTask(TaskRun& run, std::string_view operation);
  // A reset's teardown, once its QCUs' attributes passed.
  void TearDownForReset(const TaskRunPtr& run);
  // Configures the partition, then finishes; a failure is logged as
  // `failure_event`.
  void ConfigureThenFinish(const TaskRunPtr& run, std::string_view failure_event);
  // The end of a create or reset whose configure succeeded: builds the
  // QCUoF configuration and makes the partition active with it in one step.
  void FinishConfigured(const TaskRunPtr& run);
  // The end of a removal after its teardown.
  void FinishRemoval(const TaskRun& run, const Result<void>& torn_down);
  // Logs `error` as `event`, records its text as the task's failure and
  // ends the task.
  void FailTask(const TaskRun& run, std::string_view event, const Error& error);
  // Deletes the record and the stored partition; tells the owner when
  // done.
  Result<void> RemoveRecord(const TaskRun& run);
  // Releases the task's deadline and counts it ended; the task's last step.
  void EndTask(const TaskRun& run);

  // ---- The loops (retry_loop.cc, health_loop.cc) ----

  // Whether Close or the server's stop has begun: no retry begins then.
  bool Stopping() const { return placements_.get().Done(); }
  // Calls `pass` at once and then after every `interval` until Close.
  void RunLoop(std::chrono::nanoseconds interval, void (ThreadSafeAsyncController::*pass)());
  void FixPartitionIssuesPass();
  void FixPartitionIssues(const Logger& logger, const AllocationPartitionID& id);
  // Registers `operation` (counted as a retry when `count`), moves the
  // partition first when `relocate` (its failure logged as
  // `relocation_failure`) and starts the operation's task. A refused
  // registration leaves the partition alone.
  void RetryOperation(const Logger& logger, const AllocationPartitionID& id,
                      yorngrpc::PartitionOperationState operation, bool count, bool relocate,
                      std::string_view relocation_failure);
  void CheckPartitionHealthPass();
  void CheckPartitionHealth(const Logger& logger, const AllocationPartitionID& id);
  // Counts one failed health check in one locked step: the count after it,
  // which is 0 when the failure put the partition in error. Like
  // MarkUnhealthy, it records nothing once Close has begun.
  Result<std::uint32_t> CountHealthFailure(const AllocationPartitionID& id);
  void MarkUnhealthy(const AllocationPartitionID& id);

  const ThreadSafeAsyncControllerOptions options_;
  Yorn& yorn_;
  LoggerPtr log_;
  // The parent of every task's deadline and of the loops' waits; Close
  // cancels it.
  const Context lifetime_;
  // What every placement derives from, its agent queries included: Close
  // and the server's stop (options_.stop) end it, so that a search under
  // way holds neither the lock nor the stop.
  const JoinedContext placements_;

  // Runs every step of the tasks; the fabric core's.
  Executor& executor_;

  std::mutex mutex_;
  AsyncController state_;  // guarded by mutex_
  bool closing_ = false;   // guarded by mutex_

  // The partition tasks under way, which Close waits for after it has
  // joined the loops, so that no loop starts a task meanwhile.
  WaitGroup running_tasks_;
  BackgroundTasks loops_;
};

}  // namespace qavo
