/*
 * Plans gateway traffic as runs that together exercise the links between neighbouring QCU-link
 * domains. For each run, GetGwTrafficQldPairs picks pairs of domains by index, and
 * GwTrafficPartitionsFromQldPair matches their machines one to one. PairPartition then treats each
 * two machines as a tiny cluster of its own and takes the partition that spans both. A domain
 * occurs at most once per run, and the first failure discards the whole plan.
 */
#include "fabric/traffic/gw_traffic_plan.h"

#include <fmt/format.h>

#include <set>

#include "base/error/status_error.h"
#include "fabric/cluster/cluster.h"

namespace qavo::fabric {
namespace {

// Two machines of four QCUs each.
constexpr std::size_t kGwTrafficPartitionSize = 8;

// A switched topology counts as looped because its last domain can also be paired with the first.
bool IsLooped(GatewayLinkDomainTopology topology) {
  return topology == GatewayLinkDomainTopology::LOOPED || topology == GatewayLinkDomainTopology::SWITCHED;
}

// The partition of the two machines' QCUs, X's first, with the gateway
// routing their cabling takes. The pair is a line of two domains even in a
// looped cluster.
Result<Partition> PairPartition(const QcuLinkDomain& x, GatewayLinkDomainTopology topology, const QcuLinkDomain& y) {
  const GatewayLinkDomainTopology pair_topology =
      topology == GatewayLinkDomainTopology::LOOPED ? GatewayLinkDomainTopology::LINE : topology;
  const GatewayRouting gw_routing =
      topology == GatewayLinkDomainTopology::SWITCHED ? GatewayRouting::SWRING : GatewayRouting::DGWR;
  const Cluster pair(pair_topology, {x, y});
  for (Partition& partition : pair.ListPartitions(QcuLinkDomainRouting::DNC, gw_routing, ConfigTypeY2Compatible)) {
    // Eight QCUs can only be both machines in full, so smaller partitions in the list are passed
    // over.
    if (partition.GetQcus().size() == kGwTrafficPartitionSize) return std::move(partition);
  }
  return Fail(Error(fmt::format("no matching partition of size {} found", kGwTrafficPartitionSize)));
}

}  // namespace

Result<std::vector<GwTrafficRun>> GetGwTrafficRunPartitions(const std::vector<QcuLinkDomain>& domains,
                                                            GatewayLinkDomainTopology topology) {
  const std::size_t n = domains.size();
  if (n < 2) return Fail(Error("more than 1 qlds needed"));
  const bool looped = IsLooped(topology);
  // Run r starts pairing at domain r. A line of 4 needs two runs, (0,1) (2,3) and then (1,2); a
  // line of 2 has one link, so a second run would be empty. An odd ring needs a third: with 3
  // domains the runs are (0,1), (1,2) and (2,0).
  std::size_t num_runs = 2;
  if (topology == GatewayLinkDomainTopology::LINE && n == 2) {
    num_runs = 1;
  } else if (looped && n % 2 == 1) {
    num_runs = 3;
  }
  std::vector<GwTrafficRun> runs(num_runs);
  for (std::size_t r = 0; r < num_runs; ++r) {
    for (const auto& [x, y] : GetGwTrafficQldPairs(n, r, looped)) {
      Result<GwTrafficRun> partitions = GwTrafficPartitionsFromQldPair(domains[x], topology, domains[y]);
      if (!partitions) return Fail(partitions.error());
      runs[r].insert(runs[r].end(), std::make_move_iterator(partitions->begin()),
                     std::make_move_iterator(partitions->end()));
    }
  }
  return runs;
}

std::vector<std::pair<std::size_t, std::size_t>> GetGwTrafficQldPairs(std::size_t num_domains, std::size_t shift,
                                                                      bool looped) {
  std::vector<std::pair<std::size_t, std::size_t>> pairs;
  std::set<std::size_t> used;
  // Without a loop the last domain has no successor, so the walk stops before it.
  for (std::size_t s = shift; s < num_domains && (looped || s + 1 != num_domains); s += 2) {
    const std::size_t t = (s + 1) % num_domains;
    // Ends the run when wrapping round would use a domain twice. With 5 looped domains and shift
    // 0, s = 4 would pair with domain 0, which (0,1) already holds.
    if (used.contains(s) || used.contains(t)) break;
    used.insert({s, t});
    pairs.emplace_back(s, t);
  }
  return pairs;
}

Result<GwTrafficRun> GwTrafficPartitionsFromQldPair(const QcuLinkDomain& x, GatewayLinkDomainTopology topology,
                                                    const QcuLinkDomain& y) {
  const AgentIDs x_agents = x.GetAgentIDs();
  const AgentIDs y_agents = y.GetAgentIDs();
  // Machines are matched by index below, so both domains must have the same number of them.
  if (x_agents.size() != y_agents.size()) {
    return Fail(Error(fmt::format("qlds have different length: {} != {}", x_agents.size(), y_agents.size())));
  }
  GwTrafficRun partitions;
  for (std::size_t i = 0; i < x_agents.size(); ++i) {
    Result<Partition> partition =
        PairPartition(FilterQldByAgent(x, x_agents[i]), topology, FilterQldByAgent(y, y_agents[i]));
    if (!partition) return Fail(partition.error());
    if (Result<void> valid = partition->Validate(); !valid) {
      return Fail(Error::Wrap("partition validation failed: " + StatusErrorText(valid.error()), valid.error()));
    }
    partition->qcuof_server_version.clear();
    partitions.push_back({.x_agent = x_agents[i], .y_agent = y_agents[i], .partition = std::move(*partition)});
  }
  return partitions;
}

// Keeps the domain's topology, platform and QCU order. An agent without QCUs in the domain gives
// an empty list, not an error.
QcuLinkDomain FilterQldByAgent(const QcuLinkDomain& domain, const AgentID& agent) {
  QcuLinkDomain filtered{.topology = domain.topology, .qcus = {}, .platform = domain.platform};
  for (const QcuID& qcu : domain.qcus) {
    if (qcu.AgentID() == agent) filtered.qcus.push_back(qcu);
  }
  return filtered;
}

}  // namespace qavo::fabric
