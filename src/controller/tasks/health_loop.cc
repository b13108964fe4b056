// The partition controller's health loop: each pass probes every active
// partition through its agents (QCU status, QCUoF service, QCU error
// attribute) and puts a partition in error when something is wrong, so that
// the retry loop resets it. Agent calls run without the lock; failures of
// the status query and the attribute check are counted, and every
// MaxConnectAgentRetries-th counted failure puts the partition in error.
#include <cstdint>
#include <string>
#include <vector>

#include "base/error/status_error.h"
#include "controller/placement/qcu_attributes_check.h"
#include "controller/thread_safe_async_controller.h"
#include "logging/logger_impl.h"
#include "yorn.pb.h"

namespace qavo {

void ThreadSafeAsyncController::CheckPartitionHealthPass() {
  const LoggerPtr logger = NewFromLogger(log_, "operation", "async_check_partitions_health");
  const std::vector<AllocationPartitionID> ids = Locked([](AsyncController& state) { return state.GetPartitionIDs(); });
  for (const AllocationPartitionID& id : ids) {
    if (lifetime_.Done()) return;
    CheckPartitionHealth(*logger, id);
  }
}

// The verdicts below are outcomes like a task's: once Close has begun they
// are dropped, since a probe that Close cancelled says nothing about the
// partition and must not leave it in error for the next start.

Result<std::uint32_t> ThreadSafeAsyncController::CountHealthFailure(const AllocationPartitionID& id) {
  Result<std::uint32_t> count = Fail(Error("the controller is closing"));
  RecordOutcome([&](AsyncController& state) {
    const Result<std::uint32_t> counted = state.GetNumConnectRetries(id);
    if (!counted) {
      count = counted;
      return;
    }
    const std::uint32_t failures = *counted + 1;
    if (failures < options_.max_connect_agent_retries) {
      (void)state.SetNumConnectRetries(id, failures);
      count = failures;
      return;
    }
    (void)state.SetReadyState(id, yorngrpc::PS_ERROR, "check_partition_health");
    (void)state.SetNumConnectRetries(id, 0);
    count = 0u;
  });
  return count;
}

void ThreadSafeAsyncController::MarkUnhealthy(const AllocationPartitionID& id) {
  RecordOutcome(
      [&](AsyncController& state) { (void)state.SetReadyState(id, yorngrpc::PS_ERROR, "check_partition_health"); });
}

void ThreadSafeAsyncController::CheckPartitionHealth(const Logger& logger, const AllocationPartitionID& id) {
  const std::string partition_id = id.partition_id.String();
  const Result<AsyncController::YornPartition> partition =
      Locked([&](AsyncController& state) { return state.GetYornPartition(id); });
  if (!partition) {
    logger.Error("yorn_partition_not_found", "partition_id", partition_id, "what", StatusErrorText(partition.error()));
    return;
  }
  const Result<yorngrpc::PartitionReadyState> ready =
      Locked([&](AsyncController& state) { return state.GetReadyState(id); });
  if (!ready) {
    logger.Error("yorn_partition_query_ready_state_failed", "partition_id", partition_id, "what",
                 StatusErrorText(ready.error()));
    return;
  }
  if (*ready != yorngrpc::PS_ACTIVE) return;

  const Context deadline = lifetime_.WithTimeout(options_.async_context_timeout);
  const Result<std::vector<yorngrpc::QCUStatus>> statuses = yorn_.GetPartitionQCUStatus(deadline, partition->partition);
  if (!statuses) {
    const Result<std::uint32_t> retries = CountHealthFailure(id);
    if (!retries) {
      log_->Error("yorn_partition_cannot_get_num_connect_retries", "partition_id", partition_id, "what",
                  StatusErrorText(retries.error()));
    } else {
      log_->Error("yorn_partition_cannot_get_qcu_status", "partition_id", partition_id, "retries", *retries, "what",
                  StatusErrorText(statuses.error()));
    }
    deadline.Cancel();
    return;
  }
  for (const yorngrpc::QCUStatus& status : *statuses) {
    if (status.has_status() && status.status().config_state() == yorngrpc::CONFIGURE_STATE_STARTED) {
      MarkUnhealthy(id);
      break;
    }
  }
  if (Result<void> service = yorn_.CheckServiceStatus(deadline, partition->partition); !service) {
    logger.Error("yorn_partition_service_status_check_failed", "partition_id", partition_id, "what",
                 StatusErrorText(service.error()));
    MarkUnhealthy(id);
  }
  if (const AttributeVerdict verdict = VerifyPartitionAttributes(deadline, yorn_, partition->partition);
      !verdict.passed) {
    const Result<std::uint32_t> retries = CountHealthFailure(id);
    if (!retries) {
      log_->Error("yorn_partition_cannot_get_num_connect_retries", "partition_id", partition_id, "what",
                  StatusErrorText(retries.error()));
    } else {
      log_->Error("yorn_partition_cannot_verify_qcu_attributes", "partition_id", partition_id, "retries", *retries);
      MarkUnhealthy(id);
      log_->Error("yorn_partition_qcu_attribute_error", "partition_id", partition_id);
    }
  }
  deadline.Cancel();
}

}  // namespace qavo
