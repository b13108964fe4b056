// The wait of the partition commands for the controller's background
// operation on a partition. The controller answers a create, remove or
// reset request at once; WaitForPartition then polls the partition's
// status until the operation has ended, shows a line of dots (one per poll)
// unless quiet, applies the time limit to creations and resets, and turns
// the user's SIGINT or SIGTERM into one request to stop the operation (see
// StopRequestWatcher), so that an interrupt does not end the tool.
//
// Thread-safety: one wait at a time per process; the wait's own watcher
// shares the run's client and context with it.
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "base/error/error.h"
#include "cli/frame/cmd_configs.h"
#include "cli/frame/option.h"

namespace yorngrpc {
enum PartitionReadyState : int;
}  // namespace yorngrpc

namespace qavo::cli {

struct PartitionWaitTimings {
  // The pause between two status polls.
  std::chrono::nanoseconds poll_period = std::chrono::seconds(2);
};

// Waits until the partition's operation has ended: `desired` PS_REMOVED
// after a removal, PS_ACTIVE after a creation or a reset. A creation or
// reset wait ends with "timeout exceeded for partition creation: ..."
// once `max_wait_seconds` have passed with the operation still under way;
// a removal wait has no limit but the run's time-out.
Result<void> WaitForPartition(const CmdConfigs& config, std::string_view partition_id,
                              yorngrpc::PartitionReadyState desired, std::uint32_t max_wait_seconds,
                              const PartitionWaitTimings& timings = {});

// The --max-wait-time option of a command that waits, over `seconds`.
std::unique_ptr<Option> MaxWaitTimeOption(std::uint32_t* seconds);

// Whether the caller's partition listing holds `partition_id`.
Result<bool> PartitionExists(const CmdConfigs& config, std::string_view partition_id);

// The error whose text is `texts` joined with ", ".
Error GetCombinedError(const std::vector<std::string>& texts);

}  // namespace qavo::cli
