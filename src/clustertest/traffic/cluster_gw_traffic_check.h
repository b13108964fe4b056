// The gateway traffic test of a cluster: gateway traffic on every gateway
// link between neighbouring QCU-link domains, machine pair by machine pair.
// The plan (fabric/traffic/gw_traffic_plan.h) is made in full first; then each run's
// partitions are prepared and tested at the same time, one run after the
// other. Preparing a partition tears it down, attaches its QCUs, configures
// it (which brings up the gateway link) and detaches them again; the
// gateway traffic itself runs on the detached QCUs (gw_traffic_run.h).
//
// With GWLINK_DEBUG set, the test ends after the first run in which a pair
// failed, and the pairs that failed stay configured for inspection; without
// it, every partition is torn down once tested.
//
// Errors of single partitions are written to standard error, and a line
// "- Configuring Partition" before each configuration.
//
// The pairs of a run are tested at once: each partition's preparation,
// gateway traffic and clean-up are chains of started operations that hold
// no thread while the machines work (prepared_run.h), so that a run of any
// number of pairs has them all under way at once.
//
// Thread-safety: any number of tests may run at once on one fabric core.
#pragma once

#include <functional>
#include <optional>
#include <vector>

#include "base/async/context.h"
#include "base/error/error.h"
#include "clustertest/traffic/gw_traffic_run.h"
#include "fabric/cluster/cluster.h"
#include "fabric/traffic/gw_traffic_partition.h"
#include "fabric/traffic/gw_traffic_status.h"
#include "logging/logger.h"
#include "yorn/yorn.h"

namespace qavo {

// The outcome of one tested partition: the statuses as far as the run got
// (empty when it did not reach a status) and the error that ended it.
struct GwTrafficRunResult {
  fabric::GwTrafficStatusPair status;
  fabric::GwTrafficPartition partition;
  std::optional<Error> error;
};

// One result per tested partition, run after run in plan order. Fails only
// when no plan can be made: "gwtraffic: need at least 2 qlds", or
// "gwtraffic: %s" with the plan's error.
Result<std::vector<GwTrafficRunResult>> TestGwTrafficCluster(const Context& ctx, const Logger& log, Yorn& yorn,
                                                             const fabric::Cluster& cluster,
                                                             const GwTrafficTimings& timings = {});

// Prepares one partition and runs gateway traffic on it. With `teardown`
// the partition is torn down on every way out; without it, only after a
// successful run. A partition of fewer than two QCUs fails with "no links
// to test in %d QCU partition".
GwTrafficPairOutcome TestGwTrafficPartition(const Context& ctx, const Logger& log, Yorn& yorn,
                                            const fabric::GwTrafficPartition& partition, bool teardown,
                                            const GwTrafficTimings& timings = {});
// The started form: `done` receives the outcome on the thread that ends the
// clean-up's last call, or at once for a partition of fewer than two QCUs.
// The pair is copied; the fabric core and the logger must outlive the test.
void StartTestGwTrafficPartition(const Context& ctx, const Logger& log, Yorn& yorn,
                                 const fabric::GwTrafficPartition& partition, bool teardown,
                                 const GwTrafficTimings& timings, std::function<void(GwTrafficPairOutcome)> done);

}  // namespace qavo
