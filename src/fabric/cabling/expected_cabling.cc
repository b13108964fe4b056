/*
 * Derives link, cable and test-configuration lists by walking a cluster's domains and, inside a
 * domain, its agents or QCUs. The functions for one domain do the groundwork; those for a cluster
 * call them domain by domain and add what runs between domains. Links between domains all come
 * from one pairing helper, whose `close` argument decides whether the last domain is joined back
 * to the first. Callers choose that argument differently for gateway links, gateway cables and
 * sync links, so a change to one must not be carried over to the others unchecked.
 */
#include "fabric/cabling/expected_cabling.h"

#include <algorithm>
#include <array>
#include <memory>
#include <set>
#include <string>
#include <string_view>

#include "fabric/links/gateway_link_ids.h"
#include "yorn.pb.h"

namespace qavo::fabric {
namespace {

// Calls `visit` (X agent details, Y agent details) for agent k of `x` and
// agent k of `y`, for every k both domains have.
template <typename Visit>
void ForAgentPairs(const QcuLinkDomain& x, const QcuLinkDomain& y, Visit visit) {
  const std::vector<AgentDetails> xs = x.GetAgentDetails();
  const std::vector<AgentDetails> ys = y.GetAgentDetails();
  // Stopping at the shorter list keeps both indexes in range: domains of two and one agents give a
  // single pair, k = 0.
  for (std::size_t k = 0; k < std::min(xs.size(), ys.size()); ++k) visit(xs[k], ys[k]);
}

// Pairs the agents of consecutive domains and, when `close`, of the last
// domain with the first; nothing for fewer than two domains.
template <typename Visit>
void ForConsecutiveDomains(const Cluster& cluster, bool close, Visit visit) {
  const std::vector<QcuLinkDomain>& domains = cluster.QcuLinkDomains();
  // Besides guarding back() and front() against an empty cluster, this keeps a closed cluster of
  // one domain from pairing the domain with itself.
  if (domains.size() < 2) return;
  for (std::size_t i = 0; i + 1 < domains.size(); ++i) ForAgentPairs(domains[i], domains[i + 1], visit);
  // With two domains this visits (1, 0) after (0, 1), so each agent pair appears twice, once in
  // each direction.
  if (close) ForAgentPairs(domains.back(), domains.front(), visit);
}

// A cage of an expected cable: an empty cable-data record, no error.
OsfpPort ExpectedPort(const AgentID& agent, yorngrpc::OSFPPort port) {
  OsfpPort expected(agent, port);
  expected.UpdateEEPROMDataCache(std::make_shared<const OsfpPortCableDataJSON>());
  return expected;
}

// The four cables from cages 5..8 of `x` to cages 1..4 of `y`.
void AddClusterPortCables(const AgentID& x, const AgentID& y, std::vector<OsfpConnection>& cables) {
  for (int cage = 1; cage <= 4; ++cage) {
    // Relies on the port enum numbering the cages consecutively: cage 1 gives 5 on `x` and 1 on
    // `y`, cage 4 gives 8 and 4.
    cables.push_back({ExpectedPort(x, static_cast<yorngrpc::OSFPPort>(cage + 4)),
                      ExpectedPort(y, static_cast<yorngrpc::OSFPPort>(cage))});
  }
}

// (x, N0) to (y, S0) and (x, N1) to (y, S1).
void AddNorthSouthLinks(const AgentID& x, const AgentID& y, SyncLinks& links) {
  links.push_back({{x, yorngrpc::N0}, {y, yorngrpc::S0}});
  links.push_back({{x, yorngrpc::N1}, {y, yorngrpc::S1}});
}

// Gives the two ends of a link opposite roles. Chain links join positions two apart, so the role
// changes with each pair of positions: 0 and 1 are root, 2 and 3 are not, 4 and 5 are again. The
// other links join the two QCUs of a pair, where the even position is root.
bool IsRootPort(std::uint32_t position, std::string_view link) {
  const bool chain_link = link == "0B" || link == "0C" || link == "1B" || link == "1C";
  return chain_link ? (position / 2) % 2 == 0 : position % 2 == 0;
}

}  // namespace

std::vector<QcuLinkConnection> ListQcuLinkConnections(const QcuLinkDomain& domain) {
  QcuLinkSegment whole;
  // The segment's own link listing does the work; the ring routing is what makes it add the
  // closing links of a torus.
  whole.routing =
      domain.topology == QcuLinkDomainTopology::TORUS ? QcuLinkDomainRouting::RINGSWNC : QcuLinkDomainRouting::DNC;
  whole.qcus = domain.qcus;
  whole.platform = domain.platform;
  return whole.ListQcuLinkConnections();
}

SyncLinks ListSyncLinks(const QcuLinkDomain& domain) {
  const AgentIDs agents = domain.GetAgentIDs();
  SyncLinks links;
  // Without this, the loop below would give north-south links to topologies that have none.
  if (domain.topology != QcuLinkDomainTopology::MESH && domain.topology != QcuLinkDomainTopology::TORUS) return links;
  for (std::size_t i = 0; i + 1 < agents.size(); ++i) AddNorthSouthLinks(agents[i], agents[i + 1], links);
  // back() and front() need at least one agent. A single agent is let through on purpose, unlike
  // in the cable list, and is linked to itself.
  if (domain.topology == QcuLinkDomainTopology::TORUS && !agents.empty()) {
    AddNorthSouthLinks(agents.back(), agents.front(), links);
  }
  return links;
}

std::vector<OsfpConnection> ListExpectedOsfpConnections(const QcuLinkDomain& domain) {
  const AgentIDs agents = domain.GetAgentIDs();
  std::vector<OsfpConnection> cables;
  // Also stops a torus of one agent from being given cables from its own cages 5 to 8 to its own
  // cages 1 to 4.
  if (agents.size() < 2) return cables;
  for (std::size_t i = 0; i + 1 < agents.size(); ++i) AddClusterPortCables(agents[i], agents[i + 1], cables);
  if (domain.topology == QcuLinkDomainTopology::TORUS) AddClusterPortCables(agents.back(), agents.front(), cables);
  return cables;
}

std::optional<QcuConfigs> GetQcuLinkTestConfig(const QcuLinkDomain& domain, LinkTuning& tuning) {
  // Holds both ends of every link, so a port can be looked up whichever end it is. The hashes must
  // have the form QcuLinkPortHash gives, or every link below would come out disabled.
  std::set<std::string> cabled;
  for (const QcuLinkConnection& link : ListQcuLinkConnections(domain)) {
    cabled.insert(link.x.Hash());
    cabled.insert(link.y.Hash());
  }
  const auto size = static_cast<std::uint32_t>(domain.qcus.size());
  const Result<LinkTuningTable> table = tuning.GetTuningParams(domain.platform, size, domain.GetAgentDetails());
  if (!table) return std::nullopt;
  QcuConfigs configs;
  for (std::uint32_t position = 0; position < size; ++position) {
    const QcuID& qcu = domain.qcus[position];
    yorngrpc::QcuConfig config;
    // Both ids restart every four positions: position 5 gets 1.
    config.set_dnc_id(position % 4);
    config.set_phy_id(position % 4);
    for (std::string_view id : kQcuLinkIds) {
      const auto entry = table->find({position, std::string(id)});
      // The tuning is looked up before the link is known to be enabled, so a missing entry gives
      // up the whole domain even for a link that has no cable.
      if (entry == table->end()) return std::nullopt;
      yorngrpc::QcuLinkConfig& link = *config.add_links();
      link.set_id(std::string(id));
      link.set_enabled(cabled.contains(QcuLinkPortHash(qcu.AgentID(), static_cast<std::uint32_t>(qcu.Qcu()), id)));
      link.set_root_port(IsRootPort(position, id));
      link.mutable_tuning()->Add(entry->second.begin(), entry->second.end());
    }
    // Indexing a protobuf map inserts a default entry for an absent key, and that is all this
    // statement is for.
    for (std::uint32_t group = 1; group <= 4; ++group) (*config.mutable_sync()->mutable_groups())[group];
    configs.emplace(position, std::move(config));
  }
  return configs;
}

QcuLinkSegment GetTestQcuLinkSegment(const QcuLinkDomain& domain) {
  QcuLinkSegment segment;
  // Set whatever the domain's topology is, so a torus is also tested as DNC rather than as a ring.
  segment.routing = QcuLinkDomainRouting::DNC;
  segment.num_kxds = 1;
  segment.num_replicas = 1;
  segment.qcus = domain.qcus;
  segment.reconfigurable = false;
  segment.platform = domain.platform;
  segment.single_qcum_looped = false;
  segment.sync_type = ConfigTypeKepNativeDefault;
  return segment;
}

std::vector<GatewayLinkConnection> ListGatewayLinkConnections(const Cluster& cluster, bool packetized_sync) {
  std::vector<GatewayLinkConnection> links;
  // A switched cluster is closed here but not in ListExpectedOsfpGatewayConnections: it has the
  // link from the last domain to the first without a direct cable for it.
  const bool closed = cluster.GetTopology() != GatewayLinkDomainTopology::LINE;
  ForConsecutiveDomains(cluster, closed, [&](const AgentDetails& x, const AgentDetails& y) {
    // Looked up afresh for each pair, since both ids are moved out below.
    GatewayLinkIds ids = GatewayLinkIdsFor(x.Platform());
    links.push_back(
        MakeGatewayLinkConnectionWithDefaultL2Config(x, std::move(ids.x), y, std::move(ids.y), packetized_sync));
  });
  return links;
}

SyncLinks ListSyncLinks(const Cluster& cluster) {
  SyncLinks links;
  for (const QcuLinkDomain& domain : cluster.QcuLinkDomains()) {
    SyncLinks own = ListSyncLinks(domain);
    links.insert(links.end(), own.begin(), own.end());
  }
  ForConsecutiveDomains(cluster, false, [&](const AgentDetails& x, const AgentDetails& y) {
    links.push_back({{x.ID(), yorngrpc::E0}, {y.ID(), yorngrpc::W0}});
    links.push_back({{x.ID(), yorngrpc::E1}, {y.ID(), yorngrpc::W1}});
  });
  return links;
}

std::vector<QcuLinkDomainConnections> ListQcuLinkDomainConnections(const Cluster& cluster) {
  std::vector<QcuLinkDomainConnections> domains;
  for (const QcuLinkDomain& domain : cluster.QcuLinkDomains()) {
    // The size before the push is the index of this domain, so ids count from 0 in cluster order.
    domains.push_back({static_cast<QcuLinkDomainID>(domains.size()), ListQcuLinkConnections(domain)});
  }
  return domains;
}

std::vector<OsfpConnection> ListExpectedOsfpConnections(const Cluster& cluster) {
  std::vector<OsfpConnection> cables;
  for (const QcuLinkDomain& domain : cluster.QcuLinkDomains()) {
    std::vector<OsfpConnection> own = ListExpectedOsfpConnections(domain);
    cables.insert(cables.end(), own.begin(), own.end());
  }
  std::vector<OsfpConnection> gateway = ListExpectedOsfpGatewayConnections(cluster);
  cables.insert(cables.end(), gateway.begin(), gateway.end());
  return cables;
}

std::vector<OsfpConnection> ListExpectedOsfpGatewayConnections(const Cluster& cluster) {
  std::vector<OsfpConnection> cables;
  const bool closed = cluster.GetTopology() == GatewayLinkDomainTopology::LOOPED;
  ForConsecutiveDomains(cluster, closed, [&](const AgentDetails& x, const AgentDetails& y) {
    cables.push_back({ExpectedPort(x.ID(), yorngrpc::OSFP_GW_LINK_1), ExpectedPort(y.ID(), yorngrpc::OSFP_GW_LINK_2)});
  });
  return cables;
}

std::vector<std::optional<QcuConfigs>> GetQcuLinkTestConfig(const Cluster& cluster, LinkTuning& tuning) {
  std::vector<std::optional<QcuConfigs>> configs;
  // A domain whose configuration fails still takes its place as an empty optional, so index i
  // always means domain i.
  for (const QcuLinkDomain& domain : cluster.QcuLinkDomains()) configs.push_back(GetQcuLinkTestConfig(domain, tuning));
  return configs;
}

std::vector<QcuLinkSegment> GetTestQcuLinkSegments(const Cluster& cluster) {
  std::vector<QcuLinkSegment> segments;
  for (const QcuLinkDomain& domain : cluster.QcuLinkDomains()) segments.push_back(GetTestQcuLinkSegment(domain));
  return segments;
}

}  // namespace qavo::fabric
