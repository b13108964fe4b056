/*
 * Checks all options locally, then sends up to two requests: one for the cluster and, if wanted,
 * one for an allocation that refers to it. The order matters, since the allocation names a cluster
 * that has to exist by then. Each step returns at the first failure, so a request goes out only
 * when everything before it has succeeded.
 */
#include "cli/cluster/create_cluster_by_agents.h"

#include <set>
#include <string_view>

#include <fmt/format.h>

#include "base/text/quote.h"
#include "base/text/white_space.h"
#include "cli/cluster/topology_names.h"
#include "cli/frame/admin_command_helpers.h"
#include "qavoadmin.pb.h"
#include "qavouser.pb.h"

namespace qavo::cli {

namespace {

// Names are compared exactly, letter case and blanks included. The set holds views into `agents`,
// which outlives it, so no name is copied. The first name met a second time is the one reported.
Result<void> CheckAgentList(const std::vector<std::string>& agents) {
  if (agents.empty()) {
    return Fail(Error("at least one agent name must be provided. Use \"list agents\" command to get a list of agents"));
  }
  std::set<std::string_view> seen;
  for (const std::string& agent : agents) {
    if (!seen.insert(agent).second) {
      return Fail(Error(fmt::format("duplicate agent id found in the agent list: {}", agent)));
    }
  }
  return {};
}

void WarnOfDeprecatedTopology(const CmdConfigs& config, std::string_view name) {
  // Just the two deprecated names have a replacement; every other name, valid or not, passes
  // without a warning.
  const std::string_view replacement = name == "ladder" ? "mesh" : name == "hamster" ? "torus" : "";
  if (replacement.empty()) return;
  config.Err() << fmt::format("WARNING: '{}' topology is deprecated and is going away. Use '{}' instead\n", name,
                              replacement);
}

}  // namespace

Result<void> CreateClusterByAgents(const CmdConfigs& config, const CreateClusterOptions& vars) {
  // The trimming serves this check alone: a name of nothing but blanks is refused, while any other
  // is sent as it was given.
  if (TrimWhiteSpace(vars.cluster_name).empty()) return Fail(Error("cluster name must be provided"));
  if (const Result<void> checked = CheckAgentList(vars.agent_list); !checked) return checked;
  // Comes ahead of the lookups and the calls, so the warning appears even when the creation fails
  // later.
  WarnOfDeprecatedTopology(config, vars.qcu_link_domain_topology);
  const auto qculink_topology = QcuLinkDomainTopologyByName(vars.qcu_link_domain_topology);
  // An empty name is not refused here, because the lookup answers it with the undefined topology,
  // which then goes into the request.
  if (!qculink_topology) {
    return Fail(Error("invalid QCU-Link topology type, only 'mesh' and 'torus' are supported"));
  }
  const auto gw_topology = GatewayTopologyByName(vars.cluster_topology);
  if (!gw_topology) return Fail(Error(fmt::format("invalid cluster topology type {}", Quote(vars.cluster_topology))));

  yorngrpc::CreateClusterRequest request;
  yorngrpc::ClusterRequirements& requirements = *request.mutable_requirements();
  requirements.set_id(vars.cluster_name);
  requirements.mutable_agent_ids()->Assign(vars.agent_list.begin(), vars.agent_list.end());
  requirements.set_gw_topology(*gw_topology);
  // The low 32 bits, unchecked: the controller judges the count.
  requirements.set_num_qculink_domains(static_cast<std::uint32_t>(vars.num_qcu_link_domains));
  requirements.set_qculink_topology(*qculink_topology);
  const Result<yorngrpc::CreateClusterReply> created = config.client->CreateCluster(config.ctx, request);
  if (!created) return Fail(created.error());
  // Printed before the allocation is tried, so that the user learns of the new cluster even if the
  // next call fails.
  PrintSuccess(config, "create cluster", created->cluster_id());

  if (!vars.create_default_allocation) return {};
  yorngrpc::CreateAllocationRequest allocation;
  allocation.mutable_allocation()->set_id(vars.cluster_name);
  allocation.mutable_allocation()->mutable_spec()->set_cluster_id(vars.cluster_name);
  allocation.mutable_allocation()->mutable_spec()->mutable_agent_ids()->Assign(vars.agent_list.begin(),
                                                                               vars.agent_list.end());
  if (const Result<void> allocated = config.client->CreateAllocation(config.ctx, allocation); !allocated) {
    return allocated;
  }
  PrintSuccess(config, "create allocation", vars.cluster_name);
  return {};
}

}  // namespace qavo::cli
