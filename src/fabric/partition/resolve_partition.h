// ResolvePartition turns a stored partition definition into the fabric
// form that talks to the machines: the QCUs, named by numeric ids, are
// looked up in the stored cluster the partition definition names and grouped into
// one segment per QCU-link domain routing id, with the routings, KXD,
// replica and sync settings translated and every rule of the partition
// checked.
//
// Every id of the partition definition is compared with the size of what it
// indexes and refused with a message, never used out of range. Of the
// agents' self-descriptions only the platform attributes are read.
//
// Thread-safety: pure function.
#pragma once

#include "base/error/error.h"
#include "fabric/cluster/agent_infos.h"
#include "fabric/partition/partition.h"

namespace yorngrpc {
class Cluster;
class PartitionSpec;
}  // namespace yorngrpc

namespace qavo::fabric {

Result<Partition> ResolvePartition(const yorngrpc::Cluster& cluster, const yorngrpc::PartitionSpec& spec,
                                   const AgentInfos& infos);

}  // namespace qavo::fabric
