// AllocationMapping is a candidate allocation in cluster indices: for each
// QCU-link domain it touches, the domain's index and the positions of its
// QCUs inside that domain.
//
// Thread-safety: a plain value; concurrent reads are safe.
#pragma once

#include <vector>

#include "base/error/error.h"
#include "model/identifiers.h"

namespace yorngrpc {
class AllocationSpec;
}  // namespace yorngrpc

namespace qavo::fabric {

class Cluster;

struct QcuLinkAllocationMappingSegment {
  int qcu_link_domain = 0;  // the domain's index in the cluster
  std::vector<int> qcus;    // positions inside the domain

  friend bool operator==(const QcuLinkAllocationMappingSegment&, const QcuLinkAllocationMappingSegment&) = default;
};

struct AllocationMapping {
  std::vector<QcuLinkAllocationMappingSegment> segments;

  // The number of QCUs over all segments.
  int Size() const;

  // The stored definition: `cluster_id` and the distinct agents of the
  // mapped QCUs in first-seen order (segments in order, positions in
  // order). A position the cluster lacks fails with the cluster's GetQcu
  // error.
  Result<yorngrpc::AllocationSpec> ToAllocationSpec(const ClusterID& cluster_id, const Cluster& cluster) const;

  friend bool operator==(const AllocationMapping&, const AllocationMapping&) = default;
};

}  // namespace qavo::fabric
