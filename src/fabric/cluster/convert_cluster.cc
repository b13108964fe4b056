/*
 * Turns a stored cluster definition and the agents' replies into the fabric model, working from
 * the cluster down to its QCUs. ConvertToYornCluster settles topology and platform first, then
 * hands each domain to ConvertDomain, which takes the positions from LayOutDomainQcus and the
 * agent details from EntryAgent. Errors are passed up unchanged, so the order of the steps decides
 * which one a definition with several faults reports.
 */
#include "fabric/cluster/convert_cluster.h"

#include <optional>
#include <utility>
#include <vector>

#include <fmt/format.h>

#include "common.pb.h"
#include "fabric/cluster/domain_layout.h"
#include "model/platform.h"
#include "qavoadmin.pb.h"

namespace qavo::fabric {
namespace {

Result<GatewayLinkDomainTopology> ClusterTopology(yorngrpc::GatewayLinkDomainTopologyType topology) {
  switch (topology) {
    case yorngrpc::GWLD_TT_UNDEFINED:
    case yorngrpc::GWLD_TT_LOOPED:
      return GatewayLinkDomainTopology::LOOPED;
    case yorngrpc::GWLD_TT_SWITCHED:
      return GatewayLinkDomainTopology::SWITCHED;
    default:
      return Fail(Error("invalid GatewayLinkDomainTopologyType"));
  }
}

Result<QcuLinkDomainTopology> DomainTopology(yorngrpc::QcuLinkDomainTopologyType topology) {
  switch (topology) {
    case yorngrpc::QCULD_TT_MESH:
      return QcuLinkDomainTopology::MESH;
    case yorngrpc::QCULD_TT_TORUS:
      return QcuLinkDomainTopology::TORUS;
    // The undefined value ends here too: unlike the gateway topology, a domain's topology has no
    // fallback.
    default:
      return Fail(Error("invalid QcuLinkDomainTopologyType"));
  }
}

// The details of the agent of `entry`, from its reply in `infos`.
Result<AgentDetails> EntryAgent(const yorngrpc::QcuLinkDomainQcu& entry, const AgentInfos& infos) {
  const AgentID id(entry.agent_id());
  const auto found = infos.find(id);
  if (found == infos.end()) return Fail(Error(fmt::format("trouble getting agent info with agentID {}", id)));
  // A null entry stands for an agent that is listed but gave no reply. The default instance then
  // supplies an unset platform and no attributes, which makes the agent UNSUPPORTED instead of
  // failing the conversion.
  const yorngrpc::InfoReply& reply = found->second ? *found->second : yorngrpc::InfoReply::default_instance();
  Result<Platform> platform = ToPlatform(reply.platform());
  if (!platform) return Fail(platform.error());
  AttributeMap attributes(reply.platform_attributes().begin(), reply.platform_attributes().end());
  CheckedAgentDetails details = AgentDetails::New(id, *platform, std::move(attributes), "");
  if (!details.check) return Fail(details.check.error());
  return std::move(details.details);
}

Result<QcuLinkDomain> ConvertDomain(const yorngrpc::QcuLinkDomainSpec& spec, QcuLinkDomainID index, Platform platform,
                                    const AgentInfos& infos) {
  Result<QcuLinkDomainTopology> topology = DomainTopology(spec.topology());
  if (!topology) return Fail(topology.error());
  Result<std::vector<const yorngrpc::QcuLinkDomainQcu*>> layout = LayOutDomainQcus(spec, index);
  if (!layout) return Fail(layout.error());
  // Agents are looked up in the order the cluster definition lists them, so the
  // first missing one in that order is named.
  std::vector<std::optional<AgentDetails>> agents(layout->size());
  for (const yorngrpc::QcuLinkDomainQcu& entry : spec.qcus()) {
    Result<AgentDetails> agent = EntryAgent(entry, infos);
    if (!agent) return Fail(agent.error());
    // LayOutDomainQcus has already established that the ids are 0..n-1, each once. That keeps this
    // index in range and fills every slot, which the loop below relies on when it dereferences
    // each optional.
    agents[entry.topology_id()] = std::move(*agent);
  }
  QcuLinkDomain domain{*topology, {}, platform};
  domain.qcus.reserve(layout->size());
  for (std::size_t position = 0; position < layout->size(); ++position) {
    // Each entry got its own AgentDetails above, so moving one out takes nothing from other QCUs
    // of the same agent.
    domain.qcus.emplace_back(std::move(*agents[position]), (*layout)[position]->qcu_hw_id(), index);
  }
  return domain;
}

}  // namespace

Result<Cluster> ConvertToYornCluster(const yorngrpc::Cluster& cluster, const AgentInfos& infos) {
  const yorngrpc::ClusterSpec& spec = cluster.spec();
  Result<GatewayLinkDomainTopology> topology = ClusterTopology(spec.topology());
  if (!topology) return Fail(topology.error());
  Result<Platform> platform = ToPlatform(spec.platform());
  if (!platform) return Fail(platform.error());
  // ToPlatform also accepts the undefined and unsupported stored values, as an agent may have
  // them, so the cluster has to turn them down itself.
  if (*platform == Platform::UNSUPPORTED) return Fail(Error("invalid cluster platform type"));

  std::vector<QcuLinkDomain> domains;
  domains.reserve(static_cast<std::size_t>(spec.qcu_link_domains_size()));
  for (const yorngrpc::QcuLinkDomainSpec& domain_spec : spec.qcu_link_domains()) {
    // The count of domains converted so far is the index, so domain k of the definition gets index
    // k.
    const auto index = static_cast<QcuLinkDomainID>(domains.size());
    Result<QcuLinkDomain> domain = ConvertDomain(domain_spec, index, *platform, infos);
    if (!domain) return Fail(domain.error());
    domains.push_back(std::move(*domain));
  }
  return Cluster(*topology, std::move(domains));
}

}  // namespace qavo::fabric
