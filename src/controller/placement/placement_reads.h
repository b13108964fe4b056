// What one placement reads of the store more than once: the stored
// allocations (to find the owner of a candidate partition, and the agents
// a candidate allocation may not take) and the QCUs that the stored
// partitions of an owner hold (to find busy QCUs). Each is read at
// its first use and kept for the rest of the call, which runs under the
// partition controller's lock; a failed read is kept as well.
//
// Thread-safety: used by one placement at a time.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>

#include "base/error/error.h"
#include "controller/placement/qcu_key.h"
#include "model/agent_id.h"
#include "model/identifiers.h"
#include "model/records.h"
#include "qavouser.pb.h"
#include "storage/storage.h"

namespace qavo {

// The QCUs of one cluster that stored partitions hold, each with the
// partition that holds it.
using HeldQcus = std::unordered_map<QcuKey, PartitionID>;

// A QCU of a candidate that a stored partition holds.
struct HeldQcu {
  const yorngrpc::PartitionQcu* qcu;
  const PartitionID* holder;
};

// "invalid argument: cluster %q qculinkdomain %d qcu %d in use by
// partition %q", of the kind invalid argument.
Error QcuInUseError(std::string_view cluster_id, const HeldQcu& held);

class PlacementReads {
 public:
  explicit PlacementReads(Storage& storage) : storage_(storage) {}

  // The stored allocations, or the error of reading them.
  const Result<AllocationStates>& Allocations();

  // The stored allocation that holds all of `agents`, or the empty id when
  // none does or the allocations cannot be read.
  AllocationID FindOwner(const AgentIDs& agents);

  // The QCUs that the stored partitions of `owner` hold in cluster
  // `cluster_id`, or the error of reading the partitions. Valid for the
  // reads' life.
  Result<const HeldQcus*> QcusHeldBy(const AllocationID& owner, const std::string& cluster_id);

  // The first QCU of `candidate` that a stored partition of `owner` in the
  // candidate's cluster holds; nothing when there is none; or the error
  // of reading the partitions.
  Result<std::optional<HeldQcu>> FirstHeldQcu(const AllocationID& owner, const yorngrpc::PartitionSpec& candidate);

  // Nothing when no stored allocation, of any cluster, holds an agent of
  // `candidate`; else "invalid argument: agent %q is already in an
  // allocation" for the first that one does, or the error of reading the
  // allocations.
  Result<void> CheckAgentsFree(const yorngrpc::AllocationSpec& candidate);

 private:
  // Cluster -> the QCUs held there.
  using HeldByCluster = std::unordered_map<std::string, HeldQcus>;

  Storage& storage_;
  std::optional<Result<AllocationStates>> allocations_;
  std::unordered_map<AllocationID, Result<HeldByCluster>> held_;     // by owner
  std::optional<std::unordered_set<std::string>> allocated_agents_;  // of every stored allocation
};

}  // namespace qavo
