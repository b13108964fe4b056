/*
 * Puts one lock around the record table and starts the background tasks that create, reset and
 * remove partitions. Plain queries and placements run as a single locked step. An operation that
 * works on machines registers itself in the table, receives a generation number and hands its
 * first routine to the executor, so the client's call returns before the work is done. The
 * generation ties a task to its registration. Every deadline made here descends from one lifetime
 * context, so cancelling that context reaches tasks and loops alike.
 */
#include "controller/thread_safe_async_controller.h"

#include <memory>
#include <utility>

#include "controller/records/partition_config.h"
#include "logging/logger_impl.h"

namespace qavo {

ControllerPtr NewThreadSafeAsyncControllerWithOptions(const ThreadSafeAsyncControllerOptions& options, Yorn& yorn,
                                                      Storage& storage, const LoggerPtr& logger) {
  return std::make_unique<ThreadSafeAsyncController>(options, yorn, storage, logger);
}

// placements_ is built from lifetime_, so lifetime_ has to stay declared before it in the class.
// The loops start in the body, when every member exists, because their first pass runs at once.
ThreadSafeAsyncController::ThreadSafeAsyncController(const ThreadSafeAsyncControllerOptions& options, Yorn& yorn,
                                                     Storage& storage, const LoggerPtr& logger)
    : options_(options),
      yorn_(yorn),
      log_(logger),
      lifetime_(Context::Background().WithCancel()),
      placements_(lifetime_, options.stop),
      executor_(yorn.executor()),
      state_(yorn, storage, logger) {
  // This one flag gates both loops: with it off, nothing here retries a failed operation or resets
  // a partition in error unasked.
  if (!options_.health_check_loop_enabled) return;
  loops_.Start([this] {
    RunLoop(options_.partition_health_poll_interval, &ThreadSafeAsyncController::CheckPartitionHealthPass);
  });
  loops_.Start(
      [this] { RunLoop(options_.partition_op_retry_interval, &ThreadSafeAsyncController::FixPartitionIssuesPass); });
}

ThreadSafeAsyncController::~ThreadSafeAsyncController() { Close(); }

void ThreadSafeAsyncController::Close() {
  {
    // Set before the cancel below: tasks ended by that cancel would otherwise record it as their
    // partition's failure. Taking the lock also means that a task is either counted in
    // running_tasks_ by now or never started.
    std::lock_guard lock(mutex_);
    closing_ = true;
  }
  // Ends the loops' waits, every task's deadline and with it the agent
  // calls under way.
  lifetime_.Cancel();
  loops_.JoinAll();
  running_tasks_.Wait();
}

Result<std::vector<yorngrpc::AllocationSpec>> ThreadSafeAsyncController::FindAllocations(
    const yorngrpc::FindAllocationsRequest& request) {
  return Locked([&](AsyncController& state) { return state.FindAllocations(request); });
}

Result<yorngrpc::AllocationSpec> ThreadSafeAsyncController::CreateAllocation(
    const yorngrpc::CreateAllocationRequest& request) {
  return Locked([&](AsyncController& state) { return state.CreateAllocation(request); });
}

Result<std::vector<yorngrpc::PartitionSpec>> ThreadSafeAsyncController::FindPartitions(
    const Context& ctx, const yorngrpc::FindPartitionsRequest& request, const StringSet& allowed_allocations) {
  // Ends with the caller's context or with placements_, whichever is first. The search asks agents
  // under the lock, so one that hangs holds up other operations until then.
  const JoinedContext search(ctx, placements_.get());
  return Locked(
      [&](AsyncController& state) { return state.FindPartitions(search.get(), request, allowed_allocations); });
}

Result<AllocatedPartition> ThreadSafeAsyncController::AllocatePartition(const Context& ctx,
                                                                        const PartitionAllocationOptions& options) {
  // Only places the partition and starts no task; the caller passes the result on to
  // OpenPartition.
  const JoinedContext search(ctx, placements_.get());
  return Locked([&](AsyncController& state) { return state.AllocatePartition(search.get(), options); });
}

Result<yorngrpc::PartitionStatus> ThreadSafeAsyncController::GetPartitionStatus(const AllocationPartitionID& id) {
  return Locked([&](AsyncController& state) { return state.GetPartitionStatus(id); });
}

Result<yorngrpc::PartitionConfig> ThreadSafeAsyncController::GetPartitionQcuofConfig(const AllocationPartitionID& id,
                                                                                     int kxd) {
  return Locked([&](AsyncController& state) { return state.GetPartitionQcuofConfig(id, kxd); });
}

Result<void> ThreadSafeAsyncController::StopPartitionOperation(const AllocationPartitionID& id) {
  return Locked([&](AsyncController& state) { return state.StopPartitionOperation(id); });
}

Result<void> ThreadSafeAsyncController::OpenPartition(const AllocationPartitionID& id, fabric::Partition partition,
                                                      const PartitionControllerOptions& options) {
  std::optional<yorngrpc::PartitionConfig> config = options.partition_config;
  // A partition restored as PS_PENDING, for example, skips this block: no agent is asked and its
  // state stays as stored.
  if (!config && options.startup && partition.ready_state == yorngrpc::PS_ACTIVE) {
    // An active partition whose agents can't describe it now is not usable
    // as it stands: the health and retry loops take it from the error
    // state. The store keeps it active. The agents are asked before the
    // lock is taken, so that other operations do not wait for them.
    if (Result<yorngrpc::PartitionConfig> built = BuildPartitionConfig(partition); built) {
      config = std::move(*built);
    } else {
      partition.ready_state = yorngrpc::PS_ERROR;
    }
  }
  std::lock_guard lock(mutex_);
  const LoggerPtr logger = NewFromLogger(log_, "operation", "open_partition");
  if (Result<void> added = state_.AddPartition(id, std::move(partition), options.configure_mode,
                                               options.disable_auto_reset, options.relocatable, std::move(config));
      !added) {
    return added;
  }
  // A start-up registration only adds the record; whatever the partition still needs is left to
  // the loops.
  if (options.startup) return {};

  logger->Info("starting_open_partition", "partition_id", id.String());
  const Result<OperationGeneration> generation = state_.RegisterPartitionOperation(id, yorngrpc::POS_CREATING);
  if (!generation) return Fail(generation.error());
  // The lock has been held since the registration, so the generation is still current when the
  // task is started.
  StartTaskLocked(id, *generation, &ThreadSafeAsyncController::OpenPartitionRoutine);
  return {};
}

Result<void> ThreadSafeAsyncController::ResetPartition(const AllocationPartitionID& id, bool relocatable) {
  std::lock_guard lock(mutex_);
  const LoggerPtr logger = NewFromLogger(log_, "operation", "reset_partition");
  logger->Info("starting_reset_partition", "partition_id", id.partition_id.String(), "override_relocatable_flag",
               relocatable);
  // False leaves the flag as it is rather than clearing it: a partition created relocatable and
  // reset with false can still be moved by a later retry. A flag set here stays set even if the
  // registration below is refused.
  if (relocatable) {
    if (Result<void> marked = state_.SetRelocatableFlag(id, true); !marked) return marked;
  }
  const Result<OperationGeneration> generation = state_.RegisterPartitionOperation(id, yorngrpc::POS_RESETTING);
  if (!generation) return Fail(generation.error());
  StartTaskLocked(id, *generation, &ThreadSafeAsyncController::ResetPartitionRoutine);
  return {};
}

Result<void> ThreadSafeAsyncController::ClosePartition(const AllocationPartitionID& id, bool force) {
  std::lock_guard lock(mutex_);
  const LoggerPtr logger = NewFromLogger(log_, "operation", "close_partition");
  logger->Info("starting_close_partition", "partition_id", id.String(), "force_remove", force);
  if (force) {
    logger->Info("cancel_current_operation", "partition_id", id.String(), "force_remove", force);
    if (Result<void> cancelled = state_.CancelPartitionOperation(id); !cancelled) return cancelled;
    // A removal under way is left to run, but forced: the partition goes
    // at its end whatever its teardown says.
    if (state_.GetOperationState(id) == yorngrpc::POS_REMOVING) (void)state_.SetForceRemove(id, true);
  }
  // The force flag is written after this succeeds and before the task starts, all under one lock,
  // so the routine finds this request's value. An unforced call writes false over an earlier true.
  const Result<OperationGeneration> generation = state_.RegisterPartitionOperation(id, yorngrpc::POS_REMOVING);
  if (!generation) return Fail(generation.error());
  (void)state_.SetForceRemove(id, force);
  StartTaskLocked(id, *generation, &ThreadSafeAsyncController::ClosePartitionRoutine);
  return {};
}

void ThreadSafeAsyncController::StartTaskLocked(const AllocationPartitionID& id, OperationGeneration generation,
                                                Routine routine) {
  // Reached when a loop retries while Close is under way. The operation stays registered without a
  // task.
  if (closing_) return;
  // A retry whose operation a client replaced between its locked steps has
  // nothing left to run.
  if (Result<OperationGeneration> current = state_.GetGeneration(id); !current || *current != generation) return;
  // The task's context can end in three ways: its timeout, a cancel through the function stored in
  // the record, or Close cancelling lifetime_. With a timeout of 300ms, a create whose agent never
  // answers fails after 300ms with a DeadlineExceeded error.
  const Context deadline = lifetime_.WithTimeout(options_.async_context_timeout);
  (void)state_.SetCtxCancel(id, [deadline] { deadline.Cancel(); });
  auto run = std::make_shared<TaskRun>(id, generation, deadline);
  // Counted before it is submitted: the routine could otherwise end, and be counted off, before it
  // was counted in, and Close could stop waiting too early.
  running_tasks_.Add();
  // Begun on the executor: the caller holds the lock, and a fabric core may
  // run a sequence as it starts it.
  executor_.Submit([this, run, routine] { (this->*routine)(run); });
}

Result<yorngrpc::PartitionConfig> ThreadSafeAsyncController::BuildPartitionConfig(const fabric::Partition& partition) {
  // Blocks until the agents answer or the deadline ends, so call it without holding mutex_.
  const Context deadline = lifetime_.WithTimeout(options_.get_partition_config_timeout);
  Result<yorngrpc::PartitionConfig> config = GetPartitionConfig(deadline, yorn_, partition);
  // The answer is already in hand, so this cuts nothing short and only releases the deadline
  // early.
  deadline.Cancel();
  return config;
}

// The interval runs from the end of one pass to the start of the next, so passes of one loop never
// overlap: at 5ms, a pass that takes 20ms begins again about 25ms after it began.
void ThreadSafeAsyncController::RunLoop(std::chrono::nanoseconds interval, void (ThreadSafeAsyncController::*pass)()) {
  while (!lifetime_.Done()) {
    (this->*pass)();
    if (!Sleep(lifetime_, interval)) return;
  }
}

}  // namespace qavo
