// The QCU-link traffic test of a cluster: every QCU-link domain is covered
// with test partitions (fabric/traffic/traffic_test_partitions.h), each configured
// from scratch on the machines, run with QCU-link traffic and torn down
// again. The aligned partitions run first, all at once; then the
// straddling ones, all at once.
//
// Progress goes to standard error as plain lines: the QCUs of each
// partition as it starts, the steps of its preparation and any error.
//
// Each partition's preparation, traffic run and clean-up are chains of
// started operations that hold no thread while the machines work
// (prepared_run.h), so a batch of any size has every partition under way
// at once.
//
// Thread-safety: the partitions of one batch share the fabric core, which
// they only read; they run on disjoint QCUs.
#pragma once

#include <functional>
#include <optional>
#include <vector>

#include "base/async/context.h"
#include "base/error/error.h"
#include "clustertest/traffic/qcu_link_traffic.h"
#include "fabric/cluster/cluster.h"
#include "fabric/partition/partition.h"
#include "fabric/traffic/traffic_status.h"
#include "logging/logger.h"
#include "yorn/yorn.h"

namespace qavo {

// The outcome of one test partition; `status` is empty when the run did not
// get as far as a status.
struct TestTrafficPartitionStatus {
  fabric::Partition partition;
  fabric::TrafficStatus status;
  std::optional<Error> err;
};

// One entry per test partition: the aligned ones, then the straddling ones.
// Fails only when the cluster's domains are neither all meshes nor all
// tori; a domain without QCUs gives an empty list.
Result<std::vector<TestTrafficPartitionStatus>> TestTrafficCluster(const Context& ctx, const Logger& log, Yorn& yorn,
                                                                   const fabric::Cluster& cluster,
                                                                   const TrafficRunTimings& timings);

// Tears the partition down, attaches its QCUs, configures it up to enabled
// QCU-links, detaches and runs traffic on it. On the way out its QCUs are
// detached again and, unless OVERRIDE_LINK_TUNING_DEBUG is true, it is torn
// down; failures there are ignored. A partition of fewer than two QCUs
// fails with "no links to test in %d QCU partition" and touches nothing.
TrafficRunOutcome TestTrafficPartition(const Context& ctx, const Logger& log, Yorn& yorn,
                                       const fabric::Partition& partition, const TrafficRunTimings& timings);
// The started form: `done` receives the outcome on the thread that ends the
// clean-up's last call, or at once for a partition of fewer than two QCUs.
// The partition is copied; the fabric core and the logger must outlive the
// test.
void StartTestTrafficPartition(const Context& ctx, const Logger& log, Yorn& yorn, const fabric::Partition& partition,
                               const TrafficRunTimings& timings, std::function<void(TrafficRunOutcome)> done);

}  // namespace qavo
