// What a request for a new partition hands to placement and what placement
// hands back: the user's requirements with the allocations the caller may
// use and the settings stored with the partition, and the chosen
// partition in stored and fabric form with the options to open it with.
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

struct AllocatedPartition {
  qavo::PartitionID partition_id;
  qavo::AllocationID allocation_id;
  qavo::ClusterID cluster_id;
  // Pending, with the QCUoF server version of the request.
  fabric::Partition yorn_partition;
  PartitionControllerOptions controller_options;
};

}  // namespace qavo
