// The partition controller's three background tasks: create, reset and
// removal of one partition. Each reads the partition once from its record,
// drives the agents through the fabric core's started sequences without the
// lock, and records its outcome in one locked step, for its own operation
// only. Every step after the first goes on from the completion of the one
// before, on the executor; no step waits for the agents.
#include <memory>
#include <string>
#include <string_view>
#include <utility>

#include "base/error/status_error.h"
#include "controller/placement/qcu_attributes_check.h"
#include "controller/records/partition_config.h"
#include "controller/thread_safe_async_controller.h"
#include "logging/logger_impl.h"

namespace qavo {

bool ThreadSafeAsyncController::BeginTask(TaskRun& run, std::string_view operation) {
  run.logger = NewFromLogger(log_, "operation", operation);
  run.logger->Notice("started");
  Result<AsyncController::YornPartition> partition =
      Locked([&](AsyncController& state) { return state.GetYornPartition(run.id); });
  if (!partition) {
    run.logger->Error("yorn_partition_not_found", "what", StatusErrorText(partition.error()));
    return false;
  }
  run.partition = std::move(*partition);
  return true;
}

void ThreadSafeAsyncController::EndTask(const TaskRun& run) {
  // Releases the deadline's link to the controller's lifetime.
  run.deadline.Cancel();
  running_tasks_.Done();
}

void ThreadSafeAsyncController::FailTask(const TaskRun& run, std::string_view event, const Error& error) {
  const std::string text = StatusErrorText(error);
  run.logger->Error(event, "what", text);
  RecordOutcome([&](AsyncController& state) { (void)state.SetPartitionFailed(run.id, run.generation, text); });
  EndTask(run);
}

void ThreadSafeAsyncController::OpenPartitionRoutine(const TaskRunPtr& run) {
  if (!BeginTask(*run, "async_open_partition")) return EndTask(*run);
  ConfigureThenFinish(run, "failed");
}

void ThreadSafeAsyncController::ResetPartitionRoutine(const TaskRunPtr& run) {
  if (!BeginTask(*run, "async_reset_partition")) return EndTask(*run);
  // A failed query or a missing attribute does not stop the reset; only a
  // QCU that reports an error state does.
  StartVerifyPartitionAttributes(lifetime_, yorn_, run->partition.partition,
                                 OnExecutor<AttributeVerdict>([this, run](AttributeVerdict verdict) {
                                   if (!verdict.passed) {
                                     return FailTask(*run, "failed_verifying_qcu_attributes",
                                                     verdict.error.value_or(Error("qcu attribute check failed")));
                                   }
                                   TearDownForReset(run);
                                 }));
}

void ThreadSafeAsyncController::TearDownForReset(const TaskRunPtr& run) {
  yorn_.StartTeardownPartition(run->deadline, run->partition.partition,
                               OnExecutor<Result<void>>([this, run](Result<void> torn_down) {
                                 if (!torn_down) return FailTask(*run, "tear_down_failed", torn_down.error());
                                 run->logger->Notice("teardown successful");
                                 ConfigureThenFinish(run, "open_partition_failed");
                               }));
}

void ThreadSafeAsyncController::ConfigureThenFinish(const TaskRunPtr& run, std::string_view failure_event) {
  yorn_.StartConfigurePartition(run->deadline, run->partition.partition, run->partition.mode,
                                OnExecutor<Result<void>>([this, run, failure_event](Result<void> configured) {
                                  if (!configured) return FailTask(*run, failure_event, configured.error());
                                  FinishConfigured(run);
                                }));
}

void ThreadSafeAsyncController::FinishConfigured(const TaskRunPtr& run) {
  // Under a deadline of its own, not the task's.
  const Context deadline = lifetime_.WithTimeout(options_.get_partition_config_timeout);
  StartGetPartitionConfig(
      deadline, yorn_, run->partition.partition,
      OnExecutor<Result<yorngrpc::PartitionConfig>>([this, run, deadline](Result<yorngrpc::PartitionConfig> config) {
        deadline.Cancel();
        if (!config) return FailTask(*run, "failed_to_get_partition_config", config.error());
        run->logger->Notice("successful");
        // Active and configured in one step: whoever sees the partition
        // active can fetch its configuration, and a partition that the
        // store does not take as active gets none.
        RecordOutcome([&](AsyncController& state) {
          if (!state.SetPartitionActive(run->id, run->generation)) return;
          (void)state.SetPartitionConfig(run->id, run->generation, std::move(*config));
        });
        EndTask(*run);
      }));
}

Result<void> ThreadSafeAsyncController::RemoveRecord(const TaskRun& run) {
  Result<void> removed = Fail(Error("the controller is closing"));
  RecordOutcome([&](AsyncController& state) { removed = state.SetPartitionRemoved(run.id, run.generation); });
  if (removed && options_.on_partition_record_deleted) options_.on_partition_record_deleted();
  return removed;
}

void ThreadSafeAsyncController::ClosePartitionRoutine(const TaskRunPtr& run) {
  if (!BeginTask(*run, "async_close_partition")) return EndTask(*run);
  yorn_.StartTeardownPartition(run->deadline, run->partition.partition,
                               OnExecutor<Result<void>>([this, run](Result<void> torn_down) {
                                 FinishRemoval(*run, torn_down);
                                 EndTask(*run);
                               }));
}

void ThreadSafeAsyncController::FinishRemoval(const TaskRun& run, const Result<void>& torn_down) {
  const Logger& logger = *run.logger;
  if (torn_down) {
    logger.Notice("successful");
    (void)RemoveRecord(run);
    return;
  }
  logger.Error("teardown_partition_failed", "what", StatusErrorText(torn_down.error()));
  const Result<bool> force = Locked([&](AsyncController& state) { return state.GetForceRemove(run.id); });
  if (!force) {
    logger.Error("partition_force_remove_flag_not_found", "what", StatusErrorText(force.error()));
    return;
  }
  logger.Debug("teardown_partition_force_removal", "force", *force);
  if (*force) {
    if (Result<void> removed = RemoveRecord(run); !removed) {
      logger.Error("set_partition_removed_failed", "what", StatusErrorText(removed.error()));
    }
    return;
  }
  RecordOutcome([&](AsyncController& state) {
    (void)state.SetPartitionFailedRemoval(run.id, run.generation, StatusErrorText(torn_down.error()));
  });
}

}  // namespace qavo
