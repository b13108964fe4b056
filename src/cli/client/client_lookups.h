// Lookups that commands build on the controller's listings: a cluster or an
// agent by identifier, and a cluster's QCU by its place in a QCU-link
// domain. Each lookup lists anew.
//
// Thread-safety: as the client's calls.
#pragma once

#include <cstdint>
#include <string_view>

#include "base/async/context.h"
#include "base/error/error.h"
#include "cli/client/client.h"

namespace yorngrpc {
class QcuLinkDomainQcu;
}  // namespace yorngrpc

namespace qavo::cli {

// The first cluster with that id; "no cluster with id %q found".
Result<yorngrpc::Cluster> GetClusterByID(Client& client, const Context& ctx, std::string_view cluster_id);

// The first listed agent with that id, with its details and status; "no
// agent with id %q found".
Result<yorngrpc::ListAgentsReply_Entry> GetAgentEntryByID(Client& client, const Context& ctx,
                                                          std::string_view agent_id);
// The same agent's record alone.
Result<yorngrpc::Agent> GetAgentByID(Client& client, const Context& ctx, std::string_view agent_id);

// The first QCU of the cluster's QCU-link domains whose domain and topology
// ids are the given ones; "no QCU with topology id '%d' found in cluster
// %q".
Result<yorngrpc::QcuLinkDomainQcu> GetClusterQCUByTopologyID(Client& client, const Context& ctx,
                                                             std::string_view cluster_id,
                                                             std::uint32_t qculink_domain_id,
                                                             std::uint32_t topology_id);

// The QCU of `cluster`'s QCU-link domains with those domain and topology
// ids, or null.
const yorngrpc::QcuLinkDomainQcu* FindClusterQCU(const yorngrpc::Cluster& cluster, std::uint32_t qculink_domain_id,
                                                 std::uint32_t topology_id);

// The agent and the hardware id of that QCU.
Result<std::string> GetQcuAgentID(Client& client, const Context& ctx, std::string_view cluster_id,
                                  std::uint32_t qculink_domain_id, std::uint32_t topology_id);
Result<std::uint32_t> GetQcuHwID(Client& client, const Context& ctx, std::string_view cluster_id,
                                 std::uint32_t qculink_domain_id, std::uint32_t topology_id);

}  // namespace qavo::cli
