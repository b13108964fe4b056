// The partition controller's retry loop: each pass removes the idle
// partitions marked for removal, resets the idle partitions in error, and
// retries the failed operations up to the retry limit, moving a relocatable
// partition to other QCUs before every retry but the one numbered
// MaxRetriesPartitionOpWithoutNewAllocation. Only partitions with auto
// reset are touched. Every read and change is a locked step of its own; a
// registration refused because a client got there first leaves the
// partition alone for the pass. From the stop on (the server's, or
// Close), a pass begins no retry: a partition not reached keeps the failed
// state that the next start takes up.
#include <cstdint>
#include <string>
#include <string_view>

#include "base/error/status_error.h"
#include "controller/thread_safe_async_controller.h"
#include "logging/logger_impl.h"

namespace qavo {

void ThreadSafeAsyncController::FixPartitionIssuesPass() {
  const LoggerPtr logger = NewFromLogger(log_, "operation", "async_fix_partition_issues");
  const std::vector<AllocationPartitionID> ids = Locked([](AsyncController& state) { return state.GetPartitionIDs(); });
  for (const AllocationPartitionID& id : ids) {
    if (Stopping()) return;
    FixPartitionIssues(*logger, id);
  }
}

void ThreadSafeAsyncController::FixPartitionIssues(const Logger& logger, const AllocationPartitionID& id) {
  const std::string partition_id = id.partition_id.String();
  const Result<bool> auto_reset = Locked([&](AsyncController& state) { return state.GetAutoReset(id); });
  const Result<bool> relocatable = Locked([&](AsyncController& state) { return state.IsRelocatable(id); });
  if (!auto_reset || !relocatable) {
    logger.Error("yorn_partition_query_autoreset_state_failed", "partition_id", partition_id, "what",
                 StatusErrorText(auto_reset ? relocatable.error() : auto_reset.error()));
    return;
  }
  if (!*auto_reset) return;
  const Result<yorngrpc::PartitionOperationState> operation =
      Locked([&](AsyncController& state) { return state.GetOperationState(id); });
  if (!operation) return;

  if (*operation == yorngrpc::POS_IDLE) {
    const Result<yorngrpc::PartitionReadyState> ready =
        Locked([&](AsyncController& state) { return state.GetReadyState(id); });
    if (!ready) return;
    if (*ready == yorngrpc::PS_REMOVED) {
      logger.Info("removing_failed_partition", "partition_id", partition_id);
      RetryOperation(logger, id, yorngrpc::POS_REMOVING, false, false, "");
    } else if (*ready == yorngrpc::PS_ERROR) {
      logger.Info("recoverying_failed_partition", "partition_id", partition_id);
      RetryOperation(logger, id, yorngrpc::POS_RESETTING, false, false, "");
    }
    return;
  }
  if (*operation != yorngrpc::POS_FAILED) return;

  const Result<yorngrpc::PartitionOperationState> last =
      Locked([&](AsyncController& state) { return state.GetLastOperationState(id); });
  const Result<std::uint32_t> retries = Locked([&](AsyncController& state) { return state.GetRetries(id); });
  if (!last || !retries) return;
  if (*retries >= options_.max_retries_partition_operations) return;
  const bool relocate = *relocatable && *retries != options_.max_retries_partition_op_without_new_allocation;
  switch (*last) {
    case yorngrpc::POS_CREATING:
      logger.Info("retrying_open_partition", "partition_id", partition_id, "retry_count", *retries);
      RetryOperation(logger, id, yorngrpc::POS_CREATING, true, relocate, "reallocate_partition_failed_while_creating");
      break;
    case yorngrpc::POS_REMOVING:
      logger.Info("retrying_remove_partition", "partition_id", partition_id, "retry_count", *retries);
      RetryOperation(logger, id, yorngrpc::POS_REMOVING, true, false, "");
      break;
    case yorngrpc::POS_RESETTING:
      logger.Info("retrying_reset_partition", "partition_id", partition_id, "retry_count", *retries);
      RetryOperation(logger, id, yorngrpc::POS_RESETTING, true, relocate,
                     "reallocate_partition_failed_while_resetting");
      break;
    default:
      break;
  }
}

void ThreadSafeAsyncController::RetryOperation(const Logger& logger, const AllocationPartitionID& id,
                                               yorngrpc::PartitionOperationState operation, bool count, bool relocate,
                                               std::string_view relocation_failure) {
  // Looked at again right before the registration: one stored pending
  // while the server stops is taken up by no loop after a restart.
  if (Stopping()) return;
  const Result<OperationGeneration> generation =
      Locked([&](AsyncController& state) { return state.RegisterPartitionOperation(id, operation); });
  if (!generation) return;
  if (count) Locked([&](AsyncController& state) { (void)state.IncRetries(id); });
  if (relocate) {
    if (Result<void> moved =
            Locked([&](AsyncController& state) { return state.ReallocatePartition(placements_.get(), id); });
        !moved) {
      const std::string what = StatusErrorText(moved.error());
      if (Stopping()) {
        // The stop cut the search short: no task starts while the server
        // stops, and the partition is failed again, stored in error, so
        // that the next start takes it up as any failed partition.
        logger.Info("reallocate_partition_stopped", "allocation_id", id.allocation_id.String(), "partition_id",
                    id.partition_id.String(), "what", what);
        Locked([&](AsyncController& state) { (void)state.SetPartitionFailed(id, *generation, what); });
        return;
      }
      logger.Error(relocation_failure, "allocation_id", id.allocation_id.String(), "partition_id",
                   id.partition_id.String(), "what", what);
    }
  }
  Routine routine = &ThreadSafeAsyncController::OpenPartitionRoutine;
  if (operation == yorngrpc::POS_REMOVING) routine = &ThreadSafeAsyncController::ClosePartitionRoutine;
  if (operation == yorngrpc::POS_RESETTING) routine = &ThreadSafeAsyncController::ResetPartitionRoutine;
  std::lock_guard lock(mutex_);
  StartTaskLocked(id, *generation, routine);
}

}  // namespace qavo
