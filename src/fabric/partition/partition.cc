/*
 * Flattens a partition's segments into lists of QCUs and agents, pairs gateway links between
 * neighbouring segments, and checks that the segments fit together. The per-segment counts are
 * read from the first segment alone; for KXDs and replicas it can stand for the rest because
 * Validate rejects segments that differ. The getters do not call Validate themselves, and give
 * zero or empty results for a partition without segments.
 */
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
  // Agents are paired by position, so a shorter `to` would be read past its end. A longer one is
  // accepted and its surplus agents get no link: 2 agents against 4 make 2 links.
  if (ys.size() < xs.size()) {
    return Fail(Error(fmt::format(
        "cannot pair the gateway links of qculink segment {} ({} agents) with qculink segment {} ({} agents)", from,
        xs.size(), to, ys.size())));
  }
  for (std::size_t k = 0; k < xs.size(); ++k) {
    // The platform of the `from` agent decides the link ids of both ends.
    GatewayLinkIds ids = GatewayLinkIdsFor(xs[k].Platform());
    links.push_back(MakeGatewayLinkConnectionWithDefaultL2Config(xs[k], std::move(ids.x), ys[k], std::move(ids.y),
                                                                 packetized_sync));
  }
  return {};
}

}  // namespace

std::vector<QcuID> Partition::GetQcus() const {
  std::vector<QcuID> qcus;
  for (const QcuLinkSegment& segment : qcu_link_segments)
    qcus.insert(qcus.end(), segment.qcus.begin(), segment.qcus.end());
  return qcus;
}

AgentIDs Partition::GetAgentIDs() const {
  AgentIDs ids;
  for (const QcuLinkSegment& segment : qcu_link_segments) {
    AgentIDs segment_ids = segment.GetAgentIDs();
    // The segment's list is a local copy, so its ids can be moved out instead of copied again.
    ids.insert(ids.end(), std::make_move_iterator(segment_ids.begin()), std::make_move_iterator(segment_ids.end()));
  }
  return ids;
}

std::map<AgentID, std::vector<std::uint32_t>> Partition::GetQcusByAgent() const {
  std::map<AgentID, std::vector<std::uint32_t>> by_agent;
  for (const QcuLinkSegment& segment : qcu_link_segments) {
    // The index creates an agent's list on first sight. An agent that appears in several segments
    // gets one list, in segment order, with repeated QCUs kept.
    for (const QcuID& qcu : segment.qcus) by_agent[qcu.AgentID()].push_back(static_cast<std::uint32_t>(qcu.Qcu()));
  }
  return by_agent;
}

bool Partition::IsGwLinksDirectlyConnected() const { return gateway_routing != fabric::GatewayRouting::SWRING; }

Result<std::vector<GatewayLinkConnection>> Partition::ListGatewayLinkConnections(bool packetized_sync) const {
  std::vector<GatewayLinkConnection> links;
  const std::size_t count = qcu_link_segments.size();
  // A lone segment has no neighbour, and the ring step below would pair it with itself. With no
  // segments, count - 1 would wrap around.
  if (count < 2) return links;
  // Three segments give the pairs 0-1 and 1-2 here, and a ring adds 2-0 below.
  for (std::size_t i = 0; i + 1 < count; ++i) {
    if (Result<void> paired = PairSegments(qcu_link_segments, i, i + 1, packetized_sync, links); !paired) {
      // The links gathered so far are dropped, so a caller gets the full list or an error.
      return Fail(paired.error());
    }
  }
  // Other routings leave the chain open. With two segments a ring yields both 0-1 and 1-0, so the
  // same agents are linked twice, once in each direction.
  if (gateway_routing == fabric::GatewayRouting::GWRING || gateway_routing == fabric::GatewayRouting::SWRING) {
    if (Result<void> closed = PairSegments(qcu_link_segments, count - 1, 0, packetized_sync, links); !closed) {
      return Fail(closed.error());
    }
  }
  return links;
}

Result<void> Partition::Validate() const {
  // This check must come first, since front() on an empty vector is undefined.
  if (qcu_link_segments.empty()) return Fail(Error("no qcus specified for the partition"));
  const QcuLinkSegment& first = qcu_link_segments.front();
  // Only the first segment's flag is read. A reconfigurable partition must have a single segment,
  // so there is no other flag to consult once the size check passes.
  if (first.reconfigurable) {
    if (qcu_link_segments.size() != 1 || num_kxds != 1 || num_replicas != 1) {
      return Fail(
          Error(fmt::format("reconfigurable only supported for single-qculinkdomain (not {}), single kxd (not "
                            "{}), single replica (not {})",
                            qcu_link_segments.size(), num_kxds, num_replicas)));
    }
    if (sync_type != ConfigTypeY2Compatible) {
      return Fail(Error(fmt::format("cannot use {} sync type with reconfigurable partitions", String(sync_type))));
    }
  }
  for (std::size_t j = 0; j < qcu_link_segments.size(); ++j) {
    const QcuLinkSegment& segment = qcu_link_segments[j];
    // Comparing each segment with the first is enough to make all of them agree. Then the segment
    // checks itself, and its error is prefixed with its index.
    if (segment.routing != first.routing || segment.num_kxds != first.num_kxds ||
        segment.num_replicas != first.num_replicas) {
      return Fail(Error("all qculink segments must have the same routing, kxds and replicas"));
    }
    if (Result<void> valid = segment.Validate(); !valid) {
      return Fail(Error(fmt::format("qculinkdomain [{}] validation failed: {}", j, valid.error().message())));
    }
  }
  return {};
}

std::uint32_t Partition::GetNumKxdsPerSegment() const {
  return qcu_link_segments.empty() ? 0 : qcu_link_segments.front().num_kxds;
}

std::uint32_t Partition::GetNumQcusPerReplica() const {
  // The zero test guards the division below, because this getter may run on a partition that was
  // not validated.
  if (qcu_link_segments.empty() || qcu_link_segments.front().num_replicas == 0) return 0;
  const QcuLinkSegment& first = qcu_link_segments.front();
  // The replica count covers the whole segment, not one KXD. A segment of 16 QCUs with 4 replicas
  // and 2 KXDs has 4 QCUs per replica and, by GetNumReplicasPerKxd, 2 replicas per KXD. Both
  // divisions drop a remainder.
  return static_cast<std::uint32_t>(first.qcus.size()) / first.num_replicas;
}

std::uint32_t Partition::GetNumReplicasPerKxd() const {
  if (qcu_link_segments.empty() || qcu_link_segments.front().num_kxds == 0) return 0;
  const QcuLinkSegment& first = qcu_link_segments.front();
  return first.num_replicas / first.num_kxds;
}

std::uint32_t Partition::GetNumSegments() const { return static_cast<std::uint32_t>(qcu_link_segments.size()); }

qavo::Platform Partition::GetPlatform() const {
  // UNSUPPORTED stands for an empty partition, so callers get a value instead of an error.
  return qcu_link_segments.empty() ? qavo::Platform::UNSUPPORTED : qcu_link_segments.front().platform;
}

}  // namespace qavo::fabric
