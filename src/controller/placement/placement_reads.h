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
#include <unordered_map>
#include <unordered_set>

#include "base/error/error.h"
#include "model/agent_id.h"
#include "model/identifiers.h"
#include "model/records.h"
#include "qavouser.pb.h"
#include "storage/storage.h"

namespace qavo {

class PlacementReads {
 public:
  explicit PlacementReads(Storage& storage) : storage_(storage) {}

  // The stored allocations, or the error of reading them.
  const Result<AllocationStates>& Allocations();

  // The stored allocation that holds all of `agents`, or the empty id when
  // none does or the allocations cannot be read.
  AllocationID FindOwner(const AgentIDs& agents);

  // Nothing when no stored partition of `owner` in the candidate's cluster
  // holds a QCU of it; else "invalid argument: cluster %q qculinkdomain %d
  // qcu %d in use by partition %q" for the first such QCU, or the error of
  // reading the partitions.
  Result<void> CheckQcusFree(const AllocationID& owner, const yorngrpc::PartitionSpec& candidate);

  // Nothing when no stored allocation, of any cluster, holds an agent of
  // `candidate`; else "invalid argument: agent %q is already in an
  // allocation" for the first that one does, or the error of reading the
  // allocations.
  Result<void> CheckAgentsFree(const yorngrpc::AllocationSpec& candidate);

 private:
  // Cluster -> QCU key -> the stored partition holding it.
  using BusyQcus = std::unordered_map<std::string, std::unordered_map<std::string, PartitionID>>;

  Storage& storage_;
  std::optional<Result<AllocationStates>> allocations_;
  std::unordered_map<AllocationID, Result<BusyQcus>> busy_;          // by owner
  std::optional<std::unordered_set<std::string>> allocated_agents_;  // of every stored allocation
};

}  // namespace qavo
