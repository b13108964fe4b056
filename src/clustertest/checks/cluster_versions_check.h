// The versions test of a cluster: the software and firmware component
// versions every agent of the cluster reports, sorted into consistent and
// mismatched ones. Differing versions count as a mismatch only when the
// agents fail the power-profile check (machines of compatible platforms
// may run different firmware); the reported platforms must in addition be
// of the family of the cluster's QCU-link domains.
//
// Thread-safety: any number of tests may run at once on one fabric core.
#pragma once

#include "base/async/context.h"
#include "base/error/error.h"
#include "fabric/cluster/cluster.h"
#include "fabric/cluster/component_versions.h"
#include "logging/logger.h"
#include "yorn/yorn.h"

namespace qavo {

struct VersionsTestResult {
  fabric::ComponentVersions mismatched;
  fabric::ComponentVersions consistent;
};

// Every agent's component versions in the cluster's agent order, each
// agent asked once the one before has answered. The first failed lookup,
// call or platform ends the collection before the next agent is asked; an
// agent's error passes through unchanged.
Result<fabric::ComponentVersions> CollectAllComponentVersionsInCluster(const Context& ctx, Yorn& yorn,
                                                                       const fabric::Cluster& cluster);

// Whether every platform entry is of the family of every QCU-link domain.
bool ClusterPlatformIsConsistent(const std::vector<fabric::ComponentVersion>& platforms,
                                 const fabric::Cluster& cluster);

// The agents are inspected for the power-profile check once the versions
// have been collected. Warnings of that check go to `log`.
Result<VersionsTestResult> TestVersionsCluster(const Context& ctx, const Logger& log, Yorn& yorn,
                                               const fabric::Cluster& cluster);

}  // namespace qavo
