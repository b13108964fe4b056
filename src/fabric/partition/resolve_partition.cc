/*
 * Builds a Partition in two stages: partition-wide settings first, then one segment per group of
 * QCUs. ResolvePartition translates the routings, platform, counts and sync type, sorts the QCUs
 * by domain routing id, and hands each group to ResolveSegment together with one shared
 * SegmentSettings. KXD and replica totals are therefore divided before a segment is built. The
 * first failing check ends the resolution, so the order of the checks decides which message the
 * caller sees. The assembled partition is validated as a whole last, because those rules need the
 * finished segments.
 */
#include "fabric/partition/resolve_partition.h"

#include <map>
#include <optional>
#include <utility>
#include <vector>

#include <fmt/format.h>

#include "common.pb.h"
#include "fabric/cluster/domain_layout.h"
#include "model/error_builders.h"
#include "model/platform.h"
#include "qavoadmin.pb.h"
#include "qavouser.pb.h"

namespace qavo::fabric {
namespace {

// The QCUs of one segment, in the order of the partition definition.
using Group = std::vector<const yorngrpc::PartitionQcu*>;

// What every segment of the partition shares.
struct SegmentSettings {
  QcuLinkDomainRouting routing;
  // This and the replica count are one segment's share, not the partition's total: 4 KXDs over 2
  // segments are kept here as 2.
  std::uint32_t kxds;
  std::uint32_t replicas;
  bool reconfigurable;
  Platform platform;
  ConfigType sync_type;
};

// Only GWRING and SWRING restrict the topology; other routings pass on every one. An undefined
// topology counts as looped, so it admits GWRING and refuses SWRING.
Result<void> CheckGatewayRouting(GatewayRouting routing, yorngrpc::GatewayLinkDomainTopologyType topology) {
  // The cluster model reads a stored topology 0 as looped.
  const bool looped = topology == yorngrpc::GWLD_TT_LOOPED || topology == yorngrpc::GWLD_TT_UNDEFINED;
  if (routing == GatewayRouting::GWRING && !looped) {
    return Fail(Error("can only use ring gw routing in looped cluster topologies"));
  }
  if (routing == GatewayRouting::SWRING && topology != yorngrpc::GWLD_TT_SWITCHED) {
    return Fail(Error("can only use swring gw routing in switched cluster topologies"));
  }
  return {};
}

// The total of KXDs (or replicas) per partition divided over `segments`.
Result<std::uint32_t> PerSegment(std::uint32_t total, std::uint32_t segments, std::string_view what) {
  // Checked before the remainder so that 1 over 2 is reported as too few rather than as
  // indivisible. `segments` must not be zero, which the caller ensures by refusing a partition
  // without QCUs.
  if (total < segments) {
    return Fail(Error(fmt::format("invalid: no. of {} ({}) less than no. of segments ({})", what, total, segments)));
  }
  if (total % segments != 0) {
    return Fail(
        Error(fmt::format("invalid: non-zero remainder: no. of {} ({}) need to be divisible by no. of "
                          "segments ({})",
                          what, total, segments)));
  }
  return total / segments;
}

// Puts each QCU into the slot of its routing id, so the order within `group` doesn't matter, then
// requires every slot to be filled. `group` must not be empty, since its first QCU is read
// unconditionally. `spec_size` serves the messages only.
Result<QcuLinkSegment> ResolveSegment(const yorngrpc::ClusterSpec& cluster, const Group& group,
                                      std::uint32_t routing_id, std::uint32_t segment_count, int spec_size,
                                      const SegmentSettings& settings, const AgentInfos& infos) {
  const auto domains = static_cast<std::uint32_t>(cluster.qcu_link_domains_size());
  // Routing ids must run from 0 without gaps: ids 0 and 2 make two segments, so 2 is refused. The
  // bound by domains also means a partition can't have more segments than the cluster has domains,
  // even when segments share one.
  if (routing_id >= domains || routing_id >= segment_count) {
    return Fail(Error(fmt::format("invalid qculinkdomain routing id: {}", routing_id)));
  }
  // The first QCU picks the domain for the whole segment; the loop below holds the others to it.
  const std::uint32_t topology_id = group.front()->qculink_domain_topology_id();
  if (topology_id >= domains) return Fail(Error(fmt::format("invalid qculinkdomain topology id: {}", topology_id)));
  const yorngrpc::QcuLinkDomainSpec& domain = cluster.qcu_link_domains(static_cast<int>(topology_id));
  Result<std::vector<const yorngrpc::QcuLinkDomainQcu*>> layout =
      LayOutDomainQcus(domain, static_cast<int>(topology_id));
  if (!layout) return Fail(layout.error());
  const std::size_t domain_size = layout->size();

  // One slot per QCU. As every accepted id is below the group size, a duplicate must leave another
  // slot empty: ids 0, 1, 1, 3 leave slot 2 unfilled.
  std::vector<std::optional<QcuID>> positions(group.size());
  for (const yorngrpc::PartitionQcu* qcu : group) {
    if (qcu->qculink_domain_topology_id() != topology_id) {
      return Fail(Error(
          fmt::format("multiple topology ids referring to the same qculinkdomain: ({} and {}),(partition size {})",
                      topology_id, qcu->qculink_domain_topology_id(), spec_size)));
    }
    const std::uint32_t position = qcu->routing_id();
    // A group of 4 QCUs may use routing ids 0 to 3 only, even in a domain of 8.
    if (position >= domain_size || position >= group.size()) {
      return Fail(Error(fmt::format("invalid routing id: {} in qculinkdomain ({}), (partition size {})", position,
                                    topology_id, spec_size)));
    }
    if (qcu->topology_id() >= domain_size) {
      return Fail(Error(fmt::format("invalid topology id: {} in qculinkdomain ({}), (partition size {})",
                                    qcu->topology_id(), topology_id, spec_size)));
    }
    const yorngrpc::QcuLinkDomainQcu& entry = *(*layout)[qcu->topology_id()];
    const AgentID agent(entry.agent_id());
    const auto info = infos.find(agent);
    if (info == infos.end()) return Fail(ErrAgentNotFound(agent));
    // An agent that is listed but has a null reply is treated as one exposing no attributes; only
    // an agent absent from the map is unknown.
    const yorngrpc::InfoReply& reply = info->second ? *info->second : yorngrpc::InfoReply::default_instance();
    AttributeMap attributes(reply.platform_attributes().begin(), reply.platform_attributes().end());
    CheckedAgentDetails details = AgentDetails::New(agent, settings.platform, std::move(attributes), "");
    if (!details.check) return Fail(details.check.error());
    // The domain id stored here is the routing id, not the topology id. A duplicate position
    // overwrites the earlier QCU and is caught later as a missing id.
    positions[position].emplace(std::move(details.details), entry.qcu_hw_id(),
                                static_cast<QcuLinkDomainID>(routing_id));
  }

  QcuLinkSegment segment;
  segment.routing = settings.routing;
  segment.num_kxds = settings.kxds;
  segment.num_replicas = settings.replicas;
  segment.reconfigurable = settings.reconfigurable;
  segment.platform = settings.platform;
  segment.sync_type = settings.sync_type;
  segment.qcus.reserve(positions.size());
  for (std::size_t p = 0; p < positions.size(); ++p) {
    if (!positions[p]) return Fail(Error(fmt::format("missing routing id: {} (partition size {})", p, spec_size)));
    segment.qcus.push_back(std::move(*positions[p]));
  }
  return segment;
}

}  // namespace

// The cluster id in `spec` isn't read here, so the caller must pass the cluster that the
// definition names.
Result<Partition> ResolvePartition(const yorngrpc::Cluster& cluster, const yorngrpc::PartitionSpec& spec,
                                   const AgentInfos& infos) {
  Result<QcuLinkDomainRouting> routing = GetQldRoutingTypeFromSpec(spec.qculink_routing_type());
  if (!routing) return Fail(routing.error());
  Result<GatewayRouting> gw_routing = GetGwRoutingTypeFromSpec(spec.gw_routing_type());
  if (!gw_routing) return Fail(gw_routing.error());
  const yorngrpc::ClusterSpec& cluster_spec = cluster.spec();
  if (Result<void> allowed = CheckGatewayRouting(*gw_routing, cluster_spec.topology()); !allowed) {
    return Fail(allowed.error());
  }
  Result<Platform> platform = ToPlatform(cluster_spec.platform());
  if (!platform) return Fail(platform.error());
  // A platform can convert without error and still be UNSUPPORTED, hence the second check.
  if (*platform == Platform::UNSUPPORTED) return Fail(Error("invalid cluster platform type"));

  // The groups point into `spec`, and the map's key order becomes the order of the segments.
  std::map<std::uint32_t, Group> groups;  // by domain routing id, ascending
  for (const yorngrpc::PartitionQcu& qcu : spec.qcus()) groups[qcu.qculink_domain_routing_id()].push_back(&qcu);
  const auto segment_count = static_cast<std::uint32_t>(groups.size());
  if (segment_count == 0) return Fail(Error("no qcus specified for the partition"));

  // Zero means unset and becomes 1, which PerSegment then refuses for two or more segments.
  const std::uint32_t kxds = spec.num_kxds() != 0 ? spec.num_kxds() : 1;
  Result<std::uint32_t> kxds_per_segment = PerSegment(kxds, segment_count, "kxds");
  if (!kxds_per_segment) return Fail(kxds_per_segment.error());
  // Unset replicas follow the KXD total after its own default: 4 KXDs give 4 replicas, and 0 gives
  // 1.
  const std::uint32_t replicas = spec.num_replicas() != 0 ? spec.num_replicas() : kxds;
  Result<std::uint32_t> replicas_per_segment = PerSegment(replicas, segment_count, "replicas");
  if (!replicas_per_segment) return Fail(replicas_per_segment.error());
  Result<ConfigType> sync_type = ToConfigType(spec.sync_type(), spec.reconfigurable());
  if (!sync_type) return Fail(sync_type.error());

  // Filled by position, so the order must match the struct's fields; swapping the KXD and replica
  // counts would still compile.
  const SegmentSettings settings{*routing,  *kxds_per_segment, *replicas_per_segment, spec.reconfigurable(),
                                 *platform, *sync_type};
  Partition partition;
  partition.qcu_link_segments.reserve(groups.size());
  // Every routing id is below the segment count and the ids are distinct,
  // so the segments are exactly 0..count-1 in order.
  for (const auto& [routing_id, group] : groups) {
    Result<QcuLinkSegment> segment =
        ResolveSegment(cluster_spec, group, routing_id, segment_count, spec.qcus_size(), settings, infos);
    if (!segment) return Fail(segment.error());
    partition.qcu_link_segments.push_back(std::move(*segment));
  }
  partition.gateway_routing = *gw_routing;
  // The partition keeps the undivided totals, while its segments hold the shares.
  partition.num_kxds = kxds;
  partition.num_replicas = replicas;
  partition.sync_type = *sync_type;
  // Catches what the division lets through: 16 KXDs over two segments of 4 QCUs divide evenly into
  // 8 each, but exceed the QCUs of a segment.
  if (Result<void> valid = partition.Validate(); !valid) return Fail(valid.error());
  return partition;
}

}  // namespace qavo::fabric
