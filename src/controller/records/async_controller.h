// AsyncController is the partition controller's table of partition records
// (one AsyncControllerPartition per partition, keyed by allocation and
// partition) with every operation of the records' state machine, and the
// placement operations that read and change the records: where a new
// partition or allocation goes and where a failed partition may move.
//
// The operation state says what runs on a partition (POS_IDLE, a create,
// removal or reset under way, POS_FAILED); the ready state what the
// partition is worth (PS_PENDING, PS_ACTIVE, PS_REMOVED, PS_ERROR). Only
// the ready state and the relocatable flag reach the state store; each is
// written there before the record changes, except that the composite
// writers change their other fields in memory first. Every write the store
// refuses is logged as an error with the partition and the step, and no
// refusal leaves a record in an operation that no task will end: a
// registration is undone, an activation becomes the operation's failure.
//
// The outcome writers of a task (SetPartitionFailed,
// SetPartitionFailedRemoval, SetPartitionActive, SetPartitionRemoved,
// SetPartitionConfig) take the generation that RegisterPartitionOperation
// gave the task and change nothing once a newer operation was registered
// (kOperationSuperseded).
//
// Placement enumerates the candidates of the stored clusters afresh on
// every call and keeps nothing between calls; it asks the agents through
// the fabric core and reads the store. A placement ends between two
// candidates once its call's context has ended, with that context's error,
// and the agents' attribute queries derive from that context too, so that
// its end ends them at once.
//
// Thread-safety: none. The owner (the partition controller) calls every
// operation with its one lock held; that lock, not the store, keeps two
// placements from taking the same QCUs. The store and the fabric core must
// outlive the table.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "base/async/context.h"
#include "base/error/error.h"
#include "base/error/error_kind.h"
#include "base/values/string_set.h"
#include "controller/placement/partition_placement_types.h"
#include "controller/records/partition_record.h"
#include "fabric/partition/configure_mode.h"
#include "fabric/partition/partition.h"
#include "logging/logger.h"
#include "model/identifiers.h"
#include "qavoadmin.pb.h"
#include "qavouser.pb.h"
#include "storage/storage.h"
#include "yorn/yorn.h"

namespace qavo {

// An outcome that a task tried to record after a newer operation was
// registered on its partition.
extern const ErrorKind kOperationSuperseded;

class AsyncController {
 public:
  // An empty table; its logger is a child of `logger` tagged component
  // "asyncController".
  AsyncController(Yorn& yorn, Storage& storage, const LoggerPtr& logger, CandidateSearchOptions search_options = {});

  // ---- Writers of the state machine ----

  // A new idle record with the partition's ready state; "partition %q
  // already exists" keeps an existing record untouched.
  Result<void> AddPartition(const AllocationPartitionID& id, fabric::Partition partition, fabric::ConfigureMode mode,
                            bool disable_auto_reset, bool relocatable, std::optional<yorngrpc::PartitionConfig> config);
  // Starts `operation` (POS_CREATING, POS_REMOVING or POS_RESETTING) on an
  // idle or failed partition and returns its generation. When the store
  // refuses the new ready state the record is left as it was.
  Result<OperationGeneration> RegisterPartitionOperation(const AllocationPartitionID& id,
                                                         yorngrpc::PartitionOperationState operation);
  // Cancels a create or reset under way and makes the record idle; any
  // other operation is left alone.
  Result<void> CancelPartitionOperation(const AllocationPartitionID& id);
  // Cancels whatever runs and marks the partition failed with "Operation
  // interrupted", so that the retry loop removes a stopped create and
  // resets a stopped removal or reset. The generation is kept.
  Result<void> StopPartitionOperation(const AllocationPartitionID& id);
  Result<void> SetPartitionFailed(const AllocationPartitionID& id, OperationGeneration generation,
                                  std::string_view error);
  Result<void> SetPartitionFailedRemoval(const AllocationPartitionID& id, OperationGeneration generation,
                                         std::string_view error);
  // Makes the partition idle and active. When the store refuses the ready
  // state the record is failed instead, with the store's error appended
  // (as SetPartitionFailed), and that error is returned.
  Result<void> SetPartitionActive(const AllocationPartitionID& id, OperationGeneration generation);
  // Deletes the stored partition, then the record. When the store refuses,
  // the record stays as a failed removal (POS_FAILED, PS_REMOVED, the
  // store's error appended) and the error is returned.
  Result<void> SetPartitionRemoved(const AllocationPartitionID& id, OperationGeneration generation);
  Result<void> SetPartitionConfig(const AllocationPartitionID& id, OperationGeneration generation,
                                  yorngrpc::PartitionConfig config);
  // Deletes the stored partition, then the record; a store failure keeps
  // the record.
  Result<void> RemovePartition(const AllocationPartitionID& id);
  // The store first; the record only when the store took it. A refused
  // write is logged with `step`, the operation that asked for it.
  Result<void> SetReadyState(const AllocationPartitionID& id, yorngrpc::PartitionReadyState state,
                             std::string_view step = "set_ready_state");
  Result<void> SetRelocatableFlag(const AllocationPartitionID& id, bool relocatable);
  // One more retry, counted now.
  Result<void> IncRetries(const AllocationPartitionID& id);
  Result<void> SetOperationState(const AllocationPartitionID& id, yorngrpc::PartitionOperationState state);
  Result<void> SetLastOperationState(const AllocationPartitionID& id, yorngrpc::PartitionOperationState state);
  Result<void> SetForceRemove(const AllocationPartitionID& id, bool force);
  Result<void> SetNumConnectRetries(const AllocationPartitionID& id, std::uint32_t retries);
  Result<void> SetCtxCancel(const AllocationPartitionID& id, CancelFunction cancel);

  // ---- Readers ----

  Result<yorngrpc::PartitionOperationState> GetOperationState(const AllocationPartitionID& id) const;
  Result<yorngrpc::PartitionOperationState> GetLastOperationState(const AllocationPartitionID& id) const;
  Result<yorngrpc::PartitionReadyState> GetReadyState(const AllocationPartitionID& id) const;
  Result<std::uint32_t> GetRetries(const AllocationPartitionID& id) const;
  Result<std::uint32_t> GetNumConnectRetries(const AllocationPartitionID& id) const;
  Result<bool> GetForceRemove(const AllocationPartitionID& id) const;
  Result<bool> GetAutoReset(const AllocationPartitionID& id) const;
  Result<bool> IsRelocatable(const AllocationPartitionID& id) const;
  // The generation of the operation registered last (0 before the first).
  Result<OperationGeneration> GetGeneration(const AllocationPartitionID& id) const;
  struct YornPartition {
    fabric::Partition partition;
    fabric::ConfigureMode mode;
  };
  Result<YornPartition> GetYornPartition(const AllocationPartitionID& id) const;
  Result<yorngrpc::PartitionStatus> GetPartitionStatus(const AllocationPartitionID& id) const;
  // The whole configuration for a negative `kxd`, else a copy holding only
  // that KXD's entry.
  Result<yorngrpc::PartitionConfig> GetPartitionQcuofConfig(const AllocationPartitionID& id, int kxd) const;
  // Every record's id, in no fixed order.
  std::vector<AllocationPartitionID> GetPartitionIDs() const;

  // ---- Partition placement ----

  // The candidates of the stored clusters that satisfy `request` and are
  // usable now (free QCUs unless `all`, ready agents, no QCU in an error
  // state), owned by one of `allowed_allocations`; more than one reply
  // carries is an error that says how many were found.
  Result<std::vector<yorngrpc::PartitionSpec>> FindPartitions(const Context& ctx,
                                                              const yorngrpc::FindPartitionsRequest& request,
                                                              const StringSet& allowed_allocations);
  // Chooses the first usable candidate for a new partition and stores the
  // partition as pending, unless `ctx` has ended by then. The record table
  // is not touched.
  Result<AllocatedPartition> AllocatePartition(const Context& ctx, const PartitionAllocationOptions& options);
  // Moves the partition of a record to another free position of its
  // allocation, the n-th usable one for its n-th relocation; stores it as
  // pending. The record's states are the caller's to change.
  Result<void> ReallocatePartition(const Context& ctx, const AllocationPartitionID& id);

  // ---- Allocation placement ----

  // The free candidate allocations of the requested size; none is an error.
  Result<std::vector<yorngrpc::AllocationSpec>> FindAllocations(const yorngrpc::FindAllocationsRequest& request);
  // The allocation to create for an explicit list of agents or for a size;
  // not stored.
  Result<yorngrpc::AllocationSpec> CreateAllocation(const yorngrpc::CreateAllocationRequest& request);

 private:
  Result<AsyncControllerPartition*> GetPartition(const AllocationPartitionID& id);
  Result<const AsyncControllerPartition*> GetPartition(const AllocationPartitionID& id) const;
  // The record, when `generation` is still its generation.
  Result<AsyncControllerPartition*> GetCurrentPartition(const AllocationPartitionID& id,
                                                        OperationGeneration generation);
  Result<void> SetFailed(const AllocationPartitionID& id, OperationGeneration generation, std::string_view error,
                         yorngrpc::PartitionReadyState state, std::string_view step);
  // Error "store_write_failed" with the partition, the step that wrote
  // and the store's error.
  void LogStoreFailure(const AllocationPartitionID& id, std::string_view step, const Error& error) const;

  Yorn& yorn_;
  Storage& storage_;
  LoggerPtr logger_;
  CandidateSearchOptions search_options_;
  std::unordered_map<AllocationPartitionID, AsyncControllerPartition> partitions_;
};

}  // namespace qavo
