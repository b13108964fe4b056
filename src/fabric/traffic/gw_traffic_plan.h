// The plan of a cluster's gateway traffic test: which machine pairs are
// tested together. Neighbouring QCU-link domains are paired (a looped or
// switched cluster also pairs the last domain with the first), the machines
// of a domain pair one to one in the domains' agent order, and each machine
// pair gets a partition of its eight QCUs in two segments, X's four first.
//
// The domain pairs are arranged in runs in which every domain takes part at
// most once, so that the partitions of one run can be tested at the same
// time:
//
//   topology  domains  run 1          run 2          run 3
//   LINE      2        0-1
//   LINE      4        0-1, 2-3       1-2
//   looped    2        0-1            1-0
//   looped    3        0-1            1-2            2-0
//   looped    5        0-1, 2-3       1-2, 3-4       2-3, 4-0
//
// Thread-safety: pure functions over values.
#pragma once

#include <cstddef>
#include <utility>
#include <vector>

#include "base/error/error.h"
#include "fabric/cluster/qcu_link_domain.h"
#include "fabric/cluster/topology.h"
#include "fabric/traffic/gw_traffic_partition.h"
#include "model/agent_id.h"

namespace qavo::fabric {

// The partitions of one run, tested at the same time.
using GwTrafficRun = std::vector<GwTrafficPartition>;

// Every run in order; a run without a domain pair stays in the plan, empty.
// Fails with "more than 1 qlds needed" for fewer than two domains, else
// with the first domain pair that cannot be planned.
Result<std::vector<GwTrafficRun>> GetGwTrafficRunPartitions(const std::vector<QcuLinkDomain>& domains,
                                                            GatewayLinkDomainTopology topology);

// The domain pairs (X index, Y index) of the run that starts at `shift`
// among `num_domains` domains.
std::vector<std::pair<std::size_t, std::size_t>> GetGwTrafficQldPairs(std::size_t num_domains, std::size_t shift,
                                                                      bool looped);

// One partition per machine pair of the two domains. Fails with "qlds have
// different length: %d != %d" when the domains have different numbers of
// machines, "no matching partition of size 8 found" when a pair's QCUs make
// no such partition, and "partition validation failed: %s".
Result<GwTrafficRun> GwTrafficPartitionsFromQldPair(const QcuLinkDomain& x, GatewayLinkDomainTopology topology,
                                                    const QcuLinkDomain& y);

// A copy of `domain` (same topology and platform) holding only the QCUs of
// `agent`, in the domain's order.
QcuLinkDomain FilterQldByAgent(const QcuLinkDomain& domain, const AgentID& agent);

}  // namespace qavo::fabric
