// The cabling test of a cluster: every cable the cluster's topology
// expects must be present, readable, copper, and read the same from both
// of its ends. It reads the agents' cable data and changes nothing.
//
// Thread-safety: any number of tests may run at once on one fabric core.
#pragma once

#include <string>
#include <vector>

#include "base/async/context.h"
#include "base/error/error.h"
#include "fabric/cluster/cluster.h"
#include "yorn/yorn.h"

namespace qavo {

struct CablingTestResult {
  std::vector<std::string> failures;
  std::vector<std::string> passes;
  // Why the cables were not checked, or, after failures, why those after
  // them were not; empty when every cable was checked.
  std::string skip_reason;
};

// The cable-data read error passes through unchanged (a cancelled call
// stays recognisable), except a board controller that refuses the
// connection, which is one failure.
Result<CablingTestResult> TestCablingCluster(const Context& ctx, Yorn& yorn, const fabric::Cluster& cluster);

}  // namespace qavo
