// AsyncControllerPartition is the partition controller's in-memory record
// of one partition: the partition in fabric form, the operation under way
// and its outcome, the readiness, the error texts of the current
// operation, the retry counters and the QCUoF configuration. Of it only the
// ready state and the relocatable flag are also stored; the rest starts
// afresh at every server start.
//
// Every registration of an operation gets a new generation number. The
// task that runs the operation records its outcome only while the record
// still carries that generation, so a task that was cancelled and replaced
// by a newer operation cannot overwrite the newer one's state. Stopping an
// operation keeps the generation: the stopped task still records its own
// failure.
//
// Thread-safety: a plain value; its table (AsyncController) is used under
// the partition controller's one lock.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "fabric/partition/configure_mode.h"
#include "fabric/partition/partition.h"
#include "model/identifiers.h"
#include "qavouser.pb.h"

namespace qavo {

// Numbers the operations registered on one partition: 0 before the first.
using OperationGeneration = std::uint64_t;

// Ends the deadline of the task last started for a partition. Returns at
// once; it does not wait for the task.
using CancelFunction = std::function<void()>;

// The retries the status reports as allowed to a partition with auto reset,
// whatever limit the retry loop is given.
inline constexpr std::uint32_t kReportedMaxAutoResetRetries = 10;

struct AsyncControllerPartition {
  // As added, or as a relocation replaced it; its own ready state is not
  // kept in step with `ready_state`.
  fabric::Partition yorn_partition;
  fabric::ConfigureMode configure_mode = fabric::ConfigureMode::QCUOF;
  yorngrpc::PartitionOperationState operation_state = yorngrpc::POS_IDLE;
  yorngrpc::PartitionReadyState ready_state = yorngrpc::PS_UNDEFINED;
  // The current operation's error texts, oldest first.
  std::vector<std::string> errors;
  CancelFunction ctx_cancel;  // empty until a task was started
  // Retries of the retry loop since the partition was last active.
  std::uint32_t retries = 0;
  // Health-check failures counted by the health loop.
  std::uint32_t connect_retries = 0;
  // The operation the retry loop repeats after a failure.
  yorngrpc::PartitionOperationState last_operation_state = yorngrpc::POS_IDLE;
  // A removal deletes the partition even when its teardown fails.
  bool force_remove = false;
  // The retry loop may act on the partition.
  bool auto_reset = true;
  std::optional<std::chrono::system_clock::time_point> last_auto_reset_time;
  std::optional<yorngrpc::PartitionConfig> partition_config;
  // Relocations since the partition was last active.
  std::uint32_t relocation_count = 0;
  bool relocatable = false;
  // The generation of the operation registered last.
  OperationGeneration generation = 0;
};

// The client API's status of the record of `partition`.
yorngrpc::PartitionStatus PartitionStatusOf(const PartitionID& partition, const AsyncControllerPartition& record);

}  // namespace qavo
