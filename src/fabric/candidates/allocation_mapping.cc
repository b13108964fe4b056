/*
 * Turns a mapping's index pairs into the stored allocation, by looking up each QCU in the cluster
 * and listing the agent that owns it.
 */
#include "fabric/candidates/allocation_mapping.h"

#include <unordered_set>

#include "fabric/cluster/cluster.h"
#include "qavouser.pb.h"

namespace qavo::fabric {

int AllocationMapping::Size() const {
  std::size_t size = 0;
  for (const QcuLinkAllocationMappingSegment& segment : segments) size += segment.qcus.size();
  return static_cast<int>(size);
}

Result<yorngrpc::AllocationSpec> AllocationMapping::ToAllocationSpec(const ClusterID& cluster_id,
                                                                     const Cluster& cluster) const {
  yorngrpc::AllocationSpec spec;
  spec.set_cluster_id(cluster_id.String());
  std::unordered_set<AgentID> seen;
  for (const QcuLinkAllocationMappingSegment& segment : segments) {
    for (int position : segment.qcus) {
      Result<const QcuID*> qcu = cluster.GetQcu(segment.qcu_link_domain, position);
      // The first missing position ends the conversion, and the partly filled spec is dropped.
      if (!qcu) return Fail(qcu.error());
      AgentID agent = (*qcu)->AgentID();
      // The set only detects repeats; the spec keeps the order, so owners a1, a0, a1 are stored as
      // a1, a0.
      if (seen.insert(agent).second) spec.add_agent_ids(agent.String());
    }
  }
  return spec;
}

}  // namespace qavo::fabric
