// Cluster is the fabric core's model of a cluster: how its QCU-link
// domains' gateways are cabled together and the domains themselves, in
// order (a domain's position is its index in partition definitions and
// in every enumeration). It is built per use from the stored cluster and
// the agents' self-descriptions (ConvertToYornCluster) and never stored.
//
// From the model come the candidate partitions and allocations that
// placement walks in their fixed order, and the choice of routings for a
// request that leaves them open. The candidate listings expect every domain
// to hold the same number of QCUs with the same topology; a cluster whose
// domains differ offers no candidate.
//
// A Cluster is immutable; copies share its domain list.
//
// Thread-safety: every method may be called from any thread.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "base/error/error.h"
#include "fabric/candidates/allocation_candidates.h"
#include "fabric/candidates/allocation_mapping.h"
#include "fabric/candidates/partition_candidates.h"
#include "fabric/candidates/partition_mapping.h"
#include "fabric/cluster/qcu_id.h"
#include "fabric/cluster/qcu_link_domain.h"
#include "fabric/cluster/routing.h"
#include "fabric/cluster/topology.h"
#include "fabric/partition/partition.h"
#include "fabric/sync/config_type.h"
#include "model/agent_id.h"

namespace qavo::fabric {

class Cluster {
 public:
  Cluster(GatewayLinkDomainTopology topology, std::vector<QcuLinkDomain> domains);

  GatewayLinkDomainTopology GetTopology() const { return topology_; }
  const std::vector<QcuLinkDomain>& QcuLinkDomains() const { return *domains_; }

  // The topology all domains share; UNDEFINED without domains or when they
  // differ.
  QcuLinkDomainTopology GetQcuLinkDomainsTopology() const;
  // Every QCU, domain by domain in position order, each copy carrying the
  // index of the domain it came from.
  std::vector<QcuID> GetQcus() const;
  // The number of QCUs over all domains.
  int GetSize() const;
  // The QCU at `position` of domain `domain`; an index outside the model
  // fails with "no such qculinkdomain: %d" or "no such qcu: %d". Never
  // null on success; valid as long as the cluster (or a copy) lives.
  Result<const QcuID*> GetQcu(int domain, int position) const;
  // Each domain's distinct agents, domain after domain.
  AgentIDs GetAgentIDs() const;
  // False for a switched cluster, whose gateway links go through a switch.
  bool IsGwLinksDirectlyConnected() const;

  // The candidate partitions for a QCU-link routing and a gateway routing,
  // made one at a time in their fixed order: single-domain windows domain
  // by domain, then the multi-domain candidates the gateway routing allows
  // (of a switched ring, only those whose member count `requested` allows
  // and whose domains all lie in one of `groups`).
  PartitionCandidates PartitionMappings(QcuLinkDomainRouting routing, GatewayRouting gw_routing,
                                        RequestedShape requested = {},
                                        const DomainGroups& groups = {kEveryDomain}) const;
  // All of them, in the same order.
  std::vector<PartitionMapping> ListPartitionMappings(QcuLinkDomainRouting routing, GatewayRouting gw_routing,
                                                      RequestedShape requested = {},
                                                      const DomainGroups& groups = {kEveryDomain}) const;
  // Each of them mapped onto this cluster with `sync_type`.
  std::vector<Partition> ListPartitions(QcuLinkDomainRouting routing, GatewayRouting gw_routing,
                                        ConfigType sync_type) const;
  // The candidate allocations, made one at a time in their fixed order:
  // aligned windows of 4 to 64 QCUs domain by domain, then every run of two
  // or more whole consecutive domains.
  AllocationCandidates AllocationMappings() const;
  // All of them, in the same order.
  std::vector<AllocationMapping> ListAllocationMappings() const;

  // The QCU-link routing for a request: a defined value as it is, the
  // undefined one the default for `size` QCUs in `segments` segments.
  Result<QcuLinkDomainRouting> GetQculinkRoutingType(yorngrpc::QcuLinkRoutingType routing, std::uint32_t size,
                                                     std::uint32_t segments) const;
  // The gateway routing for a request, likewise.
  Result<GatewayRouting> GetGwRoutingType(yorngrpc::GatewayRoutingType routing, std::uint32_t size) const;
  // DNC for segments of up to 16 QCUs; beyond that RINGSWNC for whole torus
  // domains, else SWNC. `segments` 0 asks for as many segments as whole
  // domains the size needs.
  Result<QcuLinkDomainRouting> GetDefaultQcuLinkRouting(std::uint32_t size, std::uint32_t segments) const;
  // GWRING for the whole of a looped cluster, SWRING on a switched one,
  // DGWR otherwise.
  Result<GatewayRouting> GetDefaultGwRouting(std::uint32_t size) const;

 private:
  GatewayLinkDomainTopology topology_;
  std::shared_ptr<const std::vector<QcuLinkDomain>> domains_;  // never null
};

}  // namespace qavo::fabric
