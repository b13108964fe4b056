#include "fabric/partition/partition.h"

#include <fmt/format.h>

#include "fabric/links/gateway_link_ids.h"

namespace qavo::fabric {
namespace {

// Appends the links from agent k of segment `from` to agent k of segment
// `to`, for every agent of `from`.
Result<void> PairSegments(const std::vector<QcuLinkSegment>& segments, std::size_t from, std::size_t to,
                          bool packetized_sync, std::vector<GatewayLinkConnection>& links) {
  const std::vector<AgentDetails> xs = segments[from].GetAgentDetails();
  const std::vector<AgentDetails> ys = segments[to].GetAgentDetails();
  if (ys.size() < xs.size()) {
    return Fail(Error(fmt::format(
        "cannot pair the gateway links of qculink segment {} ({} agents) with qculink segment {} ({} agents)", from,
        xs.size(), to, ys.size())));
  }
  for (std::size_t k = 0; k < xs.size(); ++k) {
    GatewayLinkIds ids = GatewayLinkIdsFor(xs[k].Platform());
    links.push_back(
        MakeGatewayLinkConnectionWithDefaultL2Config(xs[k], std::move(ids.x), ys[k], std::move(ids.y), packetized_sync));
  }
  return {};
}

}  // namespace

std::vector<QcuID> Partition::GetQcus() const {
  std::vector<QcuID> qcus;
  for (const QcuLinkSegment& segment : QcuLinkSegments) qcus.insert(qcus.end(), segment.Qcus.begin(), segment.Qcus.end());
  return qcus;
}

AgentIDs Partition::GetAgentIDs() const {
  AgentIDs ids;
  for (const QcuLinkSegment& segment : QcuLinkSegments) {
    AgentIDs segment_ids = segment.GetAgentIDs();
    ids.insert(ids.end(), std::make_move_iterator(segment_ids.begin()), std::make_move_iterator(segment_ids.end()));
  }
  return ids;
}

std::map<AgentID, std::vector<std::uint32_t>> Partition::GetQcusByAgent() const {
  std::map<AgentID, std::vector<std::uint32_t>> by_agent;
  for (const QcuLinkSegment& segment : QcuLinkSegments) {
    for (const QcuID& qcu : segment.Qcus) by_agent[qcu.AgentID()].push_back(static_cast<std::uint32_t>(qcu.Qcu()));
  }
  return by_agent;
}

bool Partition::IsGwLinksDirectlyConnected() const { return GatewayRouting != fabric::GatewayRouting::SWRING; }

Result<std::vector<GatewayLinkConnection>> Partition::ListGatewayLinkConnections(bool packetized_sync) const {
  std::vector<GatewayLinkConnection> links;
  const std::size_t count = QcuLinkSegments.size();
  if (count < 2) return links;
  for (std::size_t i = 0; i + 1 < count; ++i) {
    if (Result<void> paired = PairSegments(QcuLinkSegments, i, i + 1, packetized_sync, links); !paired) {
      return Fail(paired.error());
    }
  }
  if (GatewayRouting == fabric::GatewayRouting::GWRING || GatewayRouting == fabric::GatewayRouting::SWRING) {
    if (Result<void> closed = PairSegments(QcuLinkSegments, count - 1, 0, packetized_sync, links); !closed) {
      return Fail(closed.error());
    }
  }
  return links;
}

Result<void> Partition::Validate() const {
  if (QcuLinkSegments.empty()) return Fail(Error("no qcus specified for the partition"));
  const QcuLinkSegment& first = QcuLinkSegments.front();
  if (first.Reconfigurable) {
    if (QcuLinkSegments.size() != 1 || NumKxds != 1 || NumReplicas != 1) {
      return Fail(Error(fmt::format("reconfigurable only supported for single-qculinkdomain (not {}), single kxd (not "
                                    "{}), single replica (not {})",
                                    QcuLinkSegments.size(), NumKxds, NumReplicas)));
    }
    if (SyncType != ConfigTypeY2Compatible) {
      return Fail(Error(fmt::format("cannot use {} sync type with reconfigurable partitions", String(SyncType))));
    }
  }
  for (std::size_t j = 0; j < QcuLinkSegments.size(); ++j) {
    const QcuLinkSegment& segment = QcuLinkSegments[j];
    if (segment.Routing != first.Routing || segment.NumKxds != first.NumKxds ||
        segment.NumReplicas != first.NumReplicas) {
      return Fail(Error("all qculink segments must have the same routing, kxds and replicas"));
    }
    if (Result<void> valid = segment.Validate(); !valid) {
      return Fail(Error(fmt::format("qculinkdomain [{}] validation failed: {}", j, valid.error().message())));
    }
  }
  return {};
}

std::uint32_t Partition::GetNumKxdsPerSegment() const {
  return QcuLinkSegments.empty() ? 0 : QcuLinkSegments.front().NumKxds;
}

std::uint32_t Partition::GetNumQcusPerReplica() const {
  if (QcuLinkSegments.empty() || QcuLinkSegments.front().NumReplicas == 0) return 0;
  const QcuLinkSegment& first = QcuLinkSegments.front();
  return static_cast<std::uint32_t>(first.Qcus.size()) / first.NumReplicas;
}

std::uint32_t Partition::GetNumReplicasPerKxd() const {
  if (QcuLinkSegments.empty() || QcuLinkSegments.front().NumKxds == 0) return 0;
  const QcuLinkSegment& first = QcuLinkSegments.front();
  return first.NumReplicas / first.NumKxds;
}

std::uint32_t Partition::GetNumSegments() const { return static_cast<std::uint32_t>(QcuLinkSegments.size()); }

qavo::Platform Partition::GetPlatform() const {
  return QcuLinkSegments.empty() ? qavo::Platform::UNSUPPORTED : QcuLinkSegments.front().Platform;
}

}  // namespace qavo::fabric
