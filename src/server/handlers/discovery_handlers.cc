// The discovery handlers: the agents that announced themselves, and the
// clusters that the stored agents' cabling allows. Neither stores anything.
#include "server/handlers/discovery_attribute_handlers.h"

#include <chrono>
#include <cstdint>
#include <string>
#include <utility>

#include <google/protobuf/timestamp.pb.h>

#include "discovery/cluster_discovery.h"
#include "model/error_builders.h"
#include "qavoadmin.pb.h"

namespace qavo {
namespace {

// Splits a time into whole seconds and the nanoseconds left over. Rounding down, not toward zero,
// keeps the nanoseconds between 0 and 999,999,999 even before the epoch, as Timestamp requires:
// -0.25 s becomes -1 s and 750,000,000 ns.
void SetTimestamp(std::chrono::system_clock::time_point time, google::protobuf::Timestamp& timestamp) {
  const auto since_epoch = std::chrono::duration_cast<std::chrono::nanoseconds>(time.time_since_epoch());
  const auto seconds = std::chrono::floor<std::chrono::seconds>(since_epoch);
  timestamp.set_seconds(seconds.count());
  // The remainder is below one billion, so it fits the 32-bit field.
  timestamp.set_nanos(static_cast<std::int32_t>((since_epoch - seconds).count()));
}

// The agents named, each a stored one, in the order and with the
// repetitions given; every stored agent when none is named.
Result<AgentIDs> AgentsToDiscover(const AgentStates& stored, const yorngrpc::ListDiscoveredClustersRequest& request) {
  AgentIDs agents;
  if (request.agents_ids().empty()) {
    for (const auto& [id, agent] : stored) agents.push_back(id);
    return agents;
  }
  for (const std::string& text : request.agents_ids()) {
    const AgentID id(text);
    // The first unknown name ends the check: with a1 stored, the names a1, zz, yy are refused for
    // zz. The text is compared as given, so " a1" with a leading space is unknown.
    if (!stored.contains(id)) return Fail(ErrAgentNotFound(id));
    agents.push_back(id);
  }
  return agents;
}

}  // namespace

DiscoveryAttributeHandlers::DiscoveryAttributeHandlers(Storage& storage, Yorn& yorn,
                                                       discovery::AutoDiscoveryService& autodiscovery,
                                                       CallerReach& callers, LoggerPtr log)
    : storage_(storage), yorn_(yorn), autodiscovery_(autodiscovery), callers_(callers), log_(std::move(log)) {}

Result<yorngrpc::ListDiscoveredAgentsReply> DiscoveryAttributeHandlers::ListDiscoveredAgents(
    const Context&, const yorngrpc::ListDiscoveredAgentsRequest&) {
  yorngrpc::ListDiscoveredAgentsReply reply;
  // The entries keep the service's order. When nothing was heard the reply is empty and still a
  // success, whereas ListDiscoveredClusters refuses an empty store.
  for (const discovery::DiscoveredAgent& agent : autodiscovery_.ListDiscoveredAgents()) {
    yorngrpc::ListDiscoveredAgentsReply::Entry& entry = *reply.add_agents();
    entry.set_ip(agent.ip);
    entry.set_port(agent.port);
    SetTimestamp(agent.last_seen, *entry.mutable_last_seen());
    entry.set_net_interface(agent.network_interface);
  }
  return reply;
}

Result<yorngrpc::ListDiscoveredClustersReply> DiscoveryAttributeHandlers::ListDiscoveredClusters(
    const Context& ctx, const yorngrpc::ListDiscoveredClustersRequest& request) {
  Result<AgentStates> stored = storage_.ListAgents();
  if (!stored) return Fail(stored.error());
  // Checked before the names are resolved, so an empty store gives the hint to add agents even
  // when the request names some, and discovery is never started with an empty agent list.
  if (stored->empty()) return Fail(Error("no agents stored. Please add agents first"));
  Result<AgentIDs> agents = AgentsToDiscover(*stored, request);
  if (!agents) return Fail(agents.error());

  // From here on the agents themselves are asked. One that cannot be read fails the whole call, so
  // no clusters are proposed from partial cabling.
  Result<std::vector<discovery::AgentOSFPCluster>> clusters = discovery::DiscoverClustersTopologies(
      ctx, yorn_, *agents, request.qculink_topology(), request.gw_topology(), log_);
  if (!clusters) return Fail(clusters.error());

  yorngrpc::ListDiscoveredClustersReply reply;
  for (const discovery::AgentOSFPCluster& cluster : *clusters) {
    yorngrpc::ListDiscoveredClustersReply::ClusterOption& option = *reply.add_options();
    for (const AgentIDs& domain : cluster.agents) {
      auto& listed = *option.add_qcu_link_domains();
      for (const AgentID& agent : domain) listed.add_agent_ids(agent.String());
    }
    option.set_gw_topology(cluster.gateway_link_domain_topology);
    option.set_qculink_topology(cluster.qcu_link_domain_topology);
    // Counts the domains, not the agents: [[d0-m1, d0-m0], [d1-m1, d1-m0]] gives 2.
    option.set_num_qculink_domains(static_cast<std::uint32_t>(cluster.agents.size()));
  }
  return reply;
}

}  // namespace qavo
