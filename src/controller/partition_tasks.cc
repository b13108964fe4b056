// The partition controller's three background tasks: create, reset and
// removal of one partition. Each reads the partition once from its record,
// drives the agents without the lock and records its outcome in one locked
// step, for its own operation only.
#include <optional>
#include <string>
#include <utility>

#include "base/status_error.h"
#include "controller/partition_config.h"
#include "controller/qcu_attributes_check.h"
#include "controller/thread_safe_async_controller.h"
#include "logging/logger_impl.h"

namespace qavo {

// Reads the record in one locked step and returns the partition by value. When the lookup fails,
// it logs the cause and returns nothing; the tasks then simply end without recording an outcome.
std::optional<AsyncController::YornPartition> ThreadSafeAsyncController::TaskPartition(
    const Logger& logger, const AllocationPartitionID& id) {
  Result<AsyncController::YornPartition> partition =
      Locked([&](AsyncController& state) { return state.GetYornPartition(id); });
  if (!partition) {
    logger.Error("yorn_partition_not_found", "what", StatusErrorText(partition.error()));
    return std::nullopt;
  }
  return std::move(*partition);
}

// The shared way for create and reset to end in failure. The generation goes along so that the
// outcome counts for the operation that started this task and not for a later one on the same
// partition. The store's answer is dropped, as the task has nothing left to do.
void ThreadSafeAsyncController::RecordFailure(const AllocationPartitionID& id, OperationGeneration generation,
                                              const Error& error) {
  RecordOutcome(
      [&](AsyncController& state) { (void)state.SetPartitionFailed(id, generation, StatusErrorText(error)); });
}

// The common last part of create and reset, entered once the agents are configured. A
// configuration that cannot be built still marks the partition failed, although the agents already
// took it.
void ThreadSafeAsyncController::FinishConfigured(const Logger& logger, const AllocationPartitionID& id,
                                                 OperationGeneration generation,
                                                 const fabric::Partition& partition) {
  // Built before the outcome step, so that this step only has to store a finished message.
  Result<yorngrpc::PartitionConfig> config = BuildPartitionConfig(partition);
  if (!config) {
    logger.Error("failed_to_get_partition_config", "what", StatusErrorText(config.error()));
    RecordFailure(id, generation, config.error());
    return;
  }
  logger.Notice("successful");
  // Active and configured in one step: whoever sees the partition active
  // can fetch its configuration, and a partition that the store does not
  // take as active gets none.
  RecordOutcome([&](AsyncController& state) {
    if (!state.SetPartitionActive(id, generation)) return;
    (void)state.SetPartitionConfig(id, generation, std::move(*config));
  });
}

// Creates the partition on the agents under the deadline, with the mode kept beside the partition
// in its record, and leaves success to FinishConfigured.
void ThreadSafeAsyncController::OpenPartitionRoutine(const Context& deadline, const AllocationPartitionID& id,
                                                     OperationGeneration generation) {
  const LoggerPtr logger = NewFromLogger(log_, "operation", "async_open_partition");
  logger->Notice("started");
  const std::optional<AsyncController::YornPartition> partition = TaskPartition(*logger, id);
  if (!partition) return;
  if (Result<void> configured = yorn_.ConfigurePartition(deadline, partition->partition, partition->mode);
      !configured) {
    logger->Error("failed", "what", StatusErrorText(configured.error()));
    RecordFailure(id, generation, configured.error());
    return;
  }
  FinishConfigured(*logger, id, generation, partition->partition);
}

// Runs check, teardown and configuration in this order and stops at the first failure. A failed
// check leaves the partition on the agents untouched, while a failed configuration comes after a
// finished teardown, so the partition is then both down and marked failed.
void ThreadSafeAsyncController::ResetPartitionRoutine(const Context& deadline, const AllocationPartitionID& id,
                                                      OperationGeneration generation) {
  const LoggerPtr logger = NewFromLogger(log_, "operation", "async_reset_partition");
  logger->Notice("started");
  const std::optional<AsyncController::YornPartition> partition = TaskPartition(*logger, id);
  if (!partition) return;
  // A failed query or a missing attribute does not stop the reset; only a
  // QCU that reports an error state does.
  const AttributeVerdict verdict = VerifyPartitionAttributes(lifetime_, yorn_, partition->partition);
  if (!verdict.passed) {
    // A verdict can fail without carrying an error; the general text then stands in, so the record
    // still gets a reason.
    const Error error = verdict.error.value_or(Error("qcu attribute check failed"));
    logger->Error("failed_verifying_qcu_attributes", "what", StatusErrorText(error));
    RecordFailure(id, generation, error);
    return;
  }
  // Must succeed before the new configuration is sent; otherwise agents would be configured over a
  // partition that is still partly up.
  if (Result<void> torn_down = yorn_.TeardownPartition(deadline, partition->partition); !torn_down) {
    logger->Error("tear_down_failed", "what", StatusErrorText(torn_down.error()));
    RecordFailure(id, generation, torn_down.error());
    return;
  }
  logger->Notice("teardown successful");
  if (Result<void> configured = yorn_.ConfigurePartition(deadline, partition->partition, partition->mode);
      !configured) {
    logger->Error("open_partition_failed", "what", StatusErrorText(configured.error()));
    RecordFailure(id, generation, configured.error());
    return;
  }
  FinishConfigured(*logger, id, generation, partition->partition);
}

// Removes the record and reports whether that happened; the closing task uses it after a good
// teardown and for a forced removal.
Result<void> ThreadSafeAsyncController::RemoveRecord(const AllocationPartitionID& id,
                                                     OperationGeneration generation) {
  // This error stands when RecordOutcome does not run the step; when it does, the step overwrites
  // it. The step captures locals by reference, so it has to be finished when RecordOutcome
  // returns.
  Result<void> removed = Fail(Error("the controller is closing"));
  RecordOutcome([&](AsyncController& state) { removed = state.SetPartitionRemoved(id, generation); });
  // Called after the outcome step and only for a record that was really removed; the callback may
  // be unset.
  if (removed && options_.on_partition_record_deleted) options_.on_partition_record_deleted();
  return removed;
}

// Tears the partition down and ends in one of three ways: the record is removed after a good
// teardown, removed despite a failed one when forced, or kept and marked as a failed removal.
void ThreadSafeAsyncController::ClosePartitionRoutine(const Context& deadline, const AllocationPartitionID& id,
                                                      OperationGeneration generation) {
  const LoggerPtr logger = NewFromLogger(log_, "operation", "async_close_partition");
  logger->Notice("started");
  const std::optional<AsyncController::YornPartition> partition = TaskPartition(*logger, id);
  if (!partition) return;
  const Result<void> torn_down = yorn_.TeardownPartition(deadline, partition->partition);
  if (torn_down) {
    logger->Notice("successful");
    (void)RemoveRecord(id, generation);
    return;
  }
  logger->Error("teardown_partition_failed", "what", StatusErrorText(torn_down.error()));
  // Read only now, not at the start, because a forced request that arrives while the teardown is
  // running still turns this removal into a forced one.
  const Result<bool> force = Locked([&](AsyncController& state) { return state.GetForceRemove(id); });
  if (!force) {
    logger->Error("partition_force_remove_flag_not_found", "what", StatusErrorText(force.error()));
    return;
  }
  logger->Debug("teardown_partition_force_removal", "force", *force);
  if (*force) {
    if (Result<void> removed = RemoveRecord(id, generation); !removed) {
      logger->Error("set_partition_removed_failed", "what", StatusErrorText(removed.error()));
    }
    return;
  }
  // Without force the record stays, with the teardown's error as the reason.
  RecordOutcome([&](AsyncController& state) {
    (void)state.SetPartitionFailedRemoval(id, generation, StatusErrorText(torn_down.error()));
  });
}

}  // namespace qavo
