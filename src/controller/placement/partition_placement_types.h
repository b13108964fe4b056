// What a request for a new partition hands to placement and what placement
// hands back: the user's requirements with the allocations the caller may
// use and the settings stored with the partition, and the chosen
// partition in stored and fabric form with the options to open it with;
// and how the candidate search walks.
//
// Thread-safety: plain values.
#pragma once

#include <string>

#include "base/values/string_set.h"
#include "controller/records/partition_controller_options.h"
#include "fabric/partition/partition.h"
#include "model/identifiers.h"
#include "qavouser.pb.h"

namespace qavo {

struct PartitionAllocationOptions {
  yorngrpc::PartitionRequirements partition_requirements;
  // The owning allocation of the chosen candidate must be one of these.
  StringSet allowed_allocations;
  bool disable_auto_reset = false;
  std::string qcuof_server_version;
  bool relocatable = false;
};

// How the candidate search walks the candidates. The server keeps the
// default; a search that judges each candidate on its own is what tests
// and benchmarks compare it with. Up to the bound of a switched ring's
// subsets (which the default, walking fewer of them, reaches later), the
// two find the same candidates in the same order, but for one difference:
// a candidate that pairs a domain found with a QCU in an error state with
// a machine whose attribute query fails passes, unverified, when judged on
// its own, and is not offered by the default search once that domain has
// left its walk.
struct CandidateSearchOptions {
  // Whether the search keeps what it learns: the subsets of a switched
  // cluster's domains leave out the domains that no candidate can pass
  // with and pair only those of one owner, a candidate of whole domains
  // meets the filters from its domains' facts, and each machine is asked
  // for its attribute table once. Without it, each candidate is judged on
  // its own and its partition's attributes asked for afresh.
  bool prune_domains = true;
};

struct AllocatedPartition {
  qavo::PartitionID partition_id;
  qavo::AllocationID allocation_id;
  qavo::ClusterID cluster_id;
  // Pending, with the QCUoF server version of the request.
  fabric::Partition yorn_partition;
  PartitionControllerOptions controller_options;
};

}  // namespace qavo
