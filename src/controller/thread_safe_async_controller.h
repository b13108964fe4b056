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
// Close stops the loops, cancels the deadline of every task and joins them
// all; from its start no task records an outcome, so a partition whose
// operation was under way keeps in the store the state it had, as after a
// process exit.
//
// Thread-safety: every Controller operation may be called from any thread
// at once; Close is called once, after the last other call, and before the
// fabric core and the store given at construction go away.
#pragma once

#include <chrono>
#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

#include "base/context.h"
#include "controller/async_controller.h"
#include "controller/background_tasks.h"
#include "controller/controller.h"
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
  Result<std::vector<yorngrpc::PartitionSpec>> FindPartitions(const yorngrpc::FindPartitionsRequest& request,
                                                              const StringSet& allowed_allocations) override;
  Result<AllocatedPartition> AllocatePartition(const PartitionAllocationOptions& options) override;
  Result<void> OpenPartition(const AllocationPartitionID& id, fabric::Partition partition,
                             const PartitionControllerOptions& options) override;
  Result<void> ClosePartition(const AllocationPartitionID& id, bool force) override;
  Result<void> ResetPartition(const AllocationPartitionID& id, bool relocatable) override;
  Result<yorngrpc::PartitionStatus> GetPartitionStatus(const AllocationPartitionID& id) override;
  Result<yorngrpc::PartitionConfig> GetPartitionQcuofConfig(const AllocationPartitionID& id, int kxd) override;
  Result<void> StopPartitionOperation(const AllocationPartitionID& id) override;
  void Close() override;

 private:
  // A partition task: runs under `deadline` for the operation `generation`
  // of partition `id`.
  using Routine = void (ThreadSafeAsyncController::*)(const Context& deadline, const AllocationPartitionID& id,
                                                      OperationGeneration generation);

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

  // Gives operation `generation` of `id` a deadline of AsyncContextTimeout,
  // stores its cancel function in the record and starts `routine`. Needs
  // mutex_.
  void StartTaskLocked(const AllocationPartitionID& id, OperationGeneration generation, Routine routine);
  // The partition's QCUoF configuration from its agents, within
  // GetPartitionConfigTimeout; Close ends the wait.
  Result<yorngrpc::PartitionConfig> BuildPartitionConfig(const fabric::Partition& partition);

  // ---- The tasks (partition_tasks.cc) ----

  void OpenPartitionRoutine(const Context& deadline, const AllocationPartitionID& id, OperationGeneration generation);
  void ResetPartitionRoutine(const Context& deadline, const AllocationPartitionID& id,
                             OperationGeneration generation);
  void ClosePartitionRoutine(const Context& deadline, const AllocationPartitionID& id,
                             OperationGeneration generation);
  // The partition a task works on, or nothing (logged) when its record is
  // gone.
  std::optional<AsyncController::YornPartition> TaskPartition(const Logger& logger, const AllocationPartitionID& id);
  // Records a task's failure with `error`'s text.
  void RecordFailure(const AllocationPartitionID& id, OperationGeneration generation, const Error& error);
  // The end of a create or reset whose configure succeeded: builds the
  // QCUoF configuration and makes the partition active with it in one step.
  void FinishConfigured(const Logger& logger, const AllocationPartitionID& id, OperationGeneration generation,
                        const fabric::Partition& partition);
  // Deletes the record and the stored partition; tells the owner when
  // done.
  Result<void> RemoveRecord(const AllocationPartitionID& id, OperationGeneration generation);

  // ---- The loops (retry_loop.cc, health_loop.cc) ----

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

  std::mutex mutex_;
  AsyncController state_;  // guarded by mutex_
  bool closing_ = false;   // guarded by mutex_

  // The partition tasks, and apart from them the two loops, which Close
  // joins first so that no loop starts a task while the tasks are joined.
  BackgroundTasks tasks_;
  BackgroundTasks loops_;
};

}  // namespace qavo
