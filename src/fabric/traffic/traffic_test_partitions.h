// The partitions of the QCU-link traffic cluster test. Every QCU-link domain
// is covered by the windows of the largest aligned size it offers (at most
// 16 QCUs), the first batch; the second batch joins the upper half of each
// window to the lower half of the next, and on a torus also the last
// window's upper half to the first one's lower half, so that the links
// between neighbouring windows carry traffic too.
//
// Thread-safety: a pure function.
#pragma once

#include <vector>

#include "base/error/error.h"
#include "fabric/cluster/cluster.h"
#include "fabric/partition/partition.h"

namespace qavo::fabric {

struct TrafficTestBatches {
  // Domain by domain, each domain's windows by start.
  std::vector<Partition> aligned;
  // Domain by domain: the straddling partitions in order, then the
  // wrap-around one.
  std::vector<Partition> straddling;
};

// Fails with "unsupported cluster qculinkdomain topology '%v'" unless every
// domain is a mesh or every domain a torus. A domain without QCUs makes
// both batches empty: the cluster is then not tested at all.
Result<TrafficTestBatches> ListTrafficTestPartitions(const Cluster& cluster);

}  // namespace qavo::fabric
