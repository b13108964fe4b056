// What the cabling of a cluster must be and which links it has, derived from
// the cluster model alone: the gateway links between domains, the sync
// links, the chip-to-chip QCU-links of every domain, the expected OSFP
// cables and, for the link-training test, a per-QCU configuration and one
// test segment per domain. The cluster tests walk these lists in the order
// they are made; nothing here talks to an agent.
//
// Every list relies on the agent order of a domain (its agents in the order
// their QCUs first appear). Between two domains the agent at position k of
// one is paired with the agent at position k of the other; when the second
// domain holds fewer agents, the first one's surplus agents are left out.
// No list fails.
//
// Thread-safety: pure functions over values, apart from the tuning source
// the test configuration is given.
#pragma once

#include <optional>
#include <vector>

#include "fabric/cabling/osfp_port.h"
#include "fabric/cluster/cluster.h"
#include "fabric/cluster/qcu_link_domain.h"
#include "fabric/links/gateway_link_connection.h"
#include "fabric/links/qcu_link.h"
#include "fabric/links/sync_link.h"
#include "fabric/partition/qcu_link_segment.h"
#include "fabric/requests/qcu_base_config.h"
#include "fabric/tuning/link_tuning.h"

namespace qavo::fabric {

// The QCU-links of one domain.
struct QcuLinkDomainConnections {
  fabric::QcuLinkDomainID qcu_link_domain_id = 0;
  std::vector<QcuLinkConnection> qcu_link_connections;
};

// ---- One domain ----

// The pair links of the domain's QCUs in position order (all six per pair,
// the links between pairs by the domain's platform), the ring closed for a
// torus domain.
std::vector<QcuLinkConnection> ListQcuLinkConnections(const QcuLinkDomain& domain);
// North to south between consecutive agents; a torus adds the last agent
// to the first (one agent: to itself). Other topologies have none.
SyncLinks ListSyncLinks(const QcuLinkDomain& domain);
// Cages 5 to 8 of each agent to cages 1 to 4 of the next; a torus adds the
// last agent to the first. None for fewer than two agents.
std::vector<OsfpConnection> ListExpectedOsfpConnections(const QcuLinkDomain& domain);
// Every QCU's configuration for the link test: its ten links enabled where
// the domain has them, root ports by position, the tuning `tuning` gives,
// every sync group present and disabled. Absent when the tuning fails or
// lacks an entry.
std::optional<QcuConfigs> GetQcuLinkTestConfig(const QcuLinkDomain& domain, LinkTuning& tuning);
// A DNC segment of the whole domain, one KXD, one replica, KEP-native
// default sync.
QcuLinkSegment GetTestQcuLinkSegment(const QcuLinkDomain& domain);

// ---- The whole cluster ----

// Between consecutive domains, agent k to agent k; a looped or switched
// cluster adds the last domain to the first. Link ids by the X end's
// platform; `packetized_sync` as MakeGatewayLinkConnectionWithDefaultL2Config
// takes it.
std::vector<GatewayLinkConnection> ListGatewayLinkConnections(const Cluster& cluster, bool packetized_sync);
// Every domain's own sync links, domain by domain, then east to west
// between consecutive domains (E0 to W0, E1 to W1 for each agent k); never
// from the last domain back to the first.
SyncLinks ListSyncLinks(const Cluster& cluster);
std::vector<QcuLinkDomainConnections> ListQcuLinkDomainConnections(const Cluster& cluster);
// Every domain's cluster-port cables in domain order, then the gateway
// cables.
std::vector<OsfpConnection> ListExpectedOsfpConnections(const Cluster& cluster);
// Gateway cage 9 of agent k to cage 10 of agent k of the next domain; a
// looped cluster adds the last domain to the first.
std::vector<OsfpConnection> ListExpectedOsfpGatewayConnections(const Cluster& cluster);
// One configuration per domain, in domain order.
std::vector<std::optional<QcuConfigs>> GetQcuLinkTestConfig(const Cluster& cluster, LinkTuning& tuning);
std::vector<QcuLinkSegment> GetTestQcuLinkSegments(const Cluster& cluster);

}  // namespace qavo::fabric
