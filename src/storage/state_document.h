// StateDocument is the whole stored state as one value: the schema version
// and the five tables of records, keyed by identifier. Partitions are kept
// per allocation; every stored allocation has an entry there, empty when it
// has no partitions.
//
// The tables are ordered by identifier in ascending byte order, the order in
// which the state file lists them.
//
// Only the store's own code includes this header, so it brings the records'
// generated messages in whole; users of the Storage interface do not pay
// for them.
//
// Thread-safety: a plain value.
#pragma once

#include <cstdint>
#include <map>

#include "model/agent_id.h"
#include "model/identifiers.h"
#include "model/records.h"
#include "qavoadmin.pb.h"
#include "qavouser.pb.h"

namespace qavo {

using StoredPartitions = std::map<PartitionID, PartitionState>;

struct StateDocument {
  std::uint32_t version = 0;
  std::map<AgentID, AgentState> agents;
  std::map<ClusterID, ClusterState> clusters;
  std::map<AllocationID, StoredPartitions> partitions;
  std::map<AllocationID, AllocationState> allocations;
  std::map<UserID, UserState> users;
};

}  // namespace qavo
