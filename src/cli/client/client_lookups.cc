/*
 * Finds single clusters, agents and QCUs by searching the complete lists the controller returns,
 * and turns a missing one into an error that names the id sought. The QCU lookups build on each
 * other: the agent and hardware ids come from the QCU, which is searched for in its cluster.
 * Nothing is cached, so every lookup through the client lists anew.
 */
#include "cli/client/client_lookups.h"

#include <fmt/format.h>

#include "base/text/quote.h"
#include "qavoadmin.pb.h"

namespace qavo::cli {

Result<yorngrpc::Cluster> GetClusterByID(Client& client, const Context& ctx, std::string_view cluster_id) {
  Result<std::vector<yorngrpc::Cluster>> clusters = client.ListClusters(ctx);
  if (!clusters) return Fail(clusters.error());
  for (yorngrpc::Cluster& cluster : *clusters) {
    // Moving out of the list is fine because the list is local and ends with this return.
    if (cluster.id() == cluster_id) return std::move(cluster);
  }
  return Fail(Error(fmt::format("no cluster with id {} found", Quote(cluster_id))));
}

Result<yorngrpc::ListAgentsReply_Entry> GetAgentEntryByID(Client& client, const Context& ctx,
                                                          std::string_view agent_id) {
  Result<std::vector<yorngrpc::ListAgentsReply_Entry>> entries = client.ListAgents(ctx);
  if (!entries) return Fail(entries.error());
  for (yorngrpc::ListAgentsReply_Entry& entry : *entries) {
    // An entry without an agent is skipped; otherwise its default, empty id would match an empty
    // agent_id.
    if (entry.has_agent() && entry.agent().id() == agent_id) return std::move(entry);
  }
  return Fail(Error(fmt::format("no agent with id {} found", Quote(agent_id))));
}

Result<yorngrpc::Agent> GetAgentByID(Client& client, const Context& ctx, std::string_view agent_id) {
  Result<yorngrpc::ListAgentsReply_Entry> entry = GetAgentEntryByID(client, ctx, agent_id);
  if (!entry) return Fail(entry.error());
  // mutable_agent() would create an empty agent if none were set, but GetAgentEntryByID returns
  // only entries that have one.
  return std::move(*entry->mutable_agent());
}

Result<yorngrpc::QcuLinkDomainQcu> GetClusterQCUByTopologyID(Client& client, const Context& ctx,
                                                             std::string_view cluster_id,
                                                             std::uint32_t qculink_domain_id,
                                                             std::uint32_t topology_id) {
  const Result<yorngrpc::Cluster> cluster = GetClusterByID(client, ctx, cluster_id);
  if (!cluster) return Fail(cluster.error());
  // The QCU is copied, since the pointer leads into the local cluster.
  if (const yorngrpc::QcuLinkDomainQcu* qcu = FindClusterQCU(*cluster, qculink_domain_id, topology_id)) return *qcu;
  return Fail(Error(fmt::format("no QCU with topology id '{}' found in cluster {}", topology_id, Quote(cluster_id))));
}

// The result points into the given cluster and is valid only as long as that is neither changed
// nor destroyed.
const yorngrpc::QcuLinkDomainQcu* FindClusterQCU(const yorngrpc::Cluster& cluster, std::uint32_t qculink_domain_id,
                                                 std::uint32_t topology_id) {
  for (const yorngrpc::QcuLinkDomainSpec& domain : cluster.spec().qcu_link_domains()) {
    for (const yorngrpc::QcuLinkDomainQcu& qcu : domain.qcus()) {
      // Both ids must match, and the domain id is read from the QCU itself, not from the enclosing
      // domain.
      if (qcu.qculink_domain_id() == qculink_domain_id && qcu.topology_id() == topology_id) return &qcu;
    }
  }
  return nullptr;
}

Result<std::string> GetQcuAgentID(Client& client, const Context& ctx, std::string_view cluster_id,
                                  std::uint32_t qculink_domain_id, std::uint32_t topology_id) {
  const Result<yorngrpc::QcuLinkDomainQcu> qcu =
      GetClusterQCUByTopologyID(client, ctx, cluster_id, qculink_domain_id, topology_id);
  if (!qcu) return Fail(qcu.error());
  return qcu->agent_id();
}

// Lists the clusters again even right after GetQcuAgentID, so the two answers may reflect
// different states.
Result<std::uint32_t> GetQcuHwID(Client& client, const Context& ctx, std::string_view cluster_id,
                                 std::uint32_t qculink_domain_id, std::uint32_t topology_id) {
  const Result<yorngrpc::QcuLinkDomainQcu> qcu =
      GetClusterQCUByTopologyID(client, ctx, cluster_id, qculink_domain_id, topology_id);
  if (!qcu) return Fail(qcu.error());
  return qcu->qcu_hw_id();
}

}  // namespace qavo::cli
