// Controller is the operation list of the partition controller as the
// service layer sees it: allocation and partition placement, and the
// partition operations that run in the background (create, remove, reset,
// stop) with the queries of their outcome. A create, removal or reset is
// answered at once; its task then drives the agents and records the
// outcome, which GetPartitionStatus reports.
//
// Thread-safety: implementations are safe to call from many threads at
// once. Close is called once, after the last other call.
#pragma once

#include <memory>
#include <vector>

#include "base/async/context.h"
#include "base/error/error.h"
#include "base/values/string_set.h"
#include "controller/placement/partition_placement_types.h"
#include "controller/records/partition_controller_options.h"
#include "fabric/partition/partition.h"
#include "model/identifiers.h"
#include "qavoadmin.pb.h"
#include "qavouser.pb.h"

namespace qavo {

class Controller {
 public:
  virtual ~Controller() = default;

  // ---- Allocation placement ----

  // The free candidate allocations of the requested size.
  virtual Result<std::vector<yorngrpc::AllocationSpec>> FindAllocations(
      const yorngrpc::FindAllocationsRequest& request) = 0;
  // The allocation to create for an explicit list of agents or for a size;
  // not stored.
  virtual Result<yorngrpc::AllocationSpec> CreateAllocation(const yorngrpc::CreateAllocationRequest& request) = 0;

  // ---- Partition placement ----

  // The partitions that could be created for `request` inside
  // `allowed_allocations`, in placement order. The search ends early, with
  // the context's error, once `ctx` has ended.
  virtual Result<std::vector<yorngrpc::PartitionSpec>> FindPartitions(const Context& ctx,
                                                                      const yorngrpc::FindPartitionsRequest& request,
                                                                      const StringSet& allowed_allocations) = 0;
  // Chooses the QCUs of a new partition and stores it as pending; a search
  // whose `ctx` has ended before the partition is stored stores nothing.
  virtual Result<AllocatedPartition> AllocatePartition(const Context& ctx,
                                                       const PartitionAllocationOptions& options) = 0;

  // ---- Partition operations ----

  // Adds the controller's record of a partition. Without `options.startup`
  // the creating operation starts in the background; with it nothing runs.
  virtual Result<void> OpenPartition(const AllocationPartitionID& id, fabric::Partition partition,
                                     const PartitionControllerOptions& options) = 0;
  // Starts the removal (cancelling a create or reset first when `force`;
  // with `force`, a removal already under way is refused but made forced).
  virtual Result<void> ClosePartition(const AllocationPartitionID& id, bool force) = 0;
  // Starts a reset (marking the partition relocatable first when asked).
  virtual Result<void> ResetPartition(const AllocationPartitionID& id, bool relocatable) = 0;
  virtual Result<yorngrpc::PartitionStatus> GetPartitionStatus(const AllocationPartitionID& id) = 0;
  // The QCUoF configuration built when the partition became active: whole
  // for a negative `kxd`, else only that KXD's entry.
  virtual Result<yorngrpc::PartitionConfig> GetPartitionQcuofConfig(const AllocationPartitionID& id, int kxd) = 0;
  // Cancels the running operation and marks the partition failed with
  // "Operation interrupted".
  virtual Result<void> StopPartitionOperation(const AllocationPartitionID& id) = 0;

  // Stops the loops and the background tasks; nothing runs afterwards.
  virtual void Close() = 0;
};

using ControllerPtr = std::unique_ptr<Controller>;

}  // namespace qavo
