/*
 * Compares what the machines report about themselves with the machine of the partition's first
 * QCU, then with the platform the partition itself names. CheckPartitionPlatform settles a
 * reference platform family and architecture, walks all the descriptions against them, and lastly
 * looks up the architecture that the partition's platform needs. The guards come first because the
 * later reads of a first element or a found entry rely on them. The first failure ends the check
 * and is returned.
 */
#include "fabric/partition/partition_platform.h"

#include <cstdint>
#include <optional>

namespace qavo::fabric {
namespace {

// The architecture id the QCUs of a cluster platform must have; none for a
// platform that is not checked.
std::optional<std::int32_t> ArchitectureOf(qavo::Platform platform) {
  switch (platform) {
    case qavo::Platform::QCUMP1:
      return 1;
    case qavo::Platform::QCUMP2:
    case qavo::Platform::QCUMP2W:
      return 2;
    default:
      return std::nullopt;
  }
}

}  // namespace

Result<qavo::Platform> CheckPartitionPlatform(const Partition& partition, const AgentDescriptions& descriptions) {
  if (descriptions.empty() || partition.qcu_link_segments.empty()) return Fail(Error("empty partition"));
  const QcuLinkSegment& first_segment = partition.qcu_link_segments.front();
  if (first_segment.qcus.empty()) return Fail(Error("no QCU in the partition"));
  const auto reference = descriptions.find(first_segment.qcus.front().AgentID());
  if (reference == descriptions.end()) return Fail(Error("invalid partition"));
  if (reference->second.qcus().empty()) return Fail(Error("no qcus in the partition"));
  const Result<qavo::Platform> reference_platform = ToPlatform(reference->second.platform());
  if (!reference_platform) return Fail(reference_platform.error());
  const qavo::Platform family = PlatformFamily(*reference_platform);
  const std::int32_t arch_id = reference->second.qcus(0).arch_id();

  // The map is walked in key order and an agent's family is compared before its QCUs, so an
  // earlier agent's architecture error hides a later agent's family error.
  for (const auto& [id, description] : descriptions) {
    const Result<qavo::Platform> platform = ToPlatform(description.platform());
    if (!platform) return Fail(platform.error());
    if (PlatformFamily(*platform) != family) {
      return Fail(Error("all agents in partition must have same platform family"));
    }
    for (const yorngrpc::QCUDescription& qcu : description.qcus()) {
      if (qcu.arch_id() != arch_id) return Fail(Error("all QCUs in partition must have same architecture"));
    }
  }

  const qavo::Platform cluster_platform = partition.GetPlatform();
  // A platform that ArchitectureOf does not list has no required architecture and passes here. For
  // QCUMP2W the lookup gives 2, so machines that all report 1 are refused.
  if (const std::optional<std::int32_t> required = ArchitectureOf(cluster_platform); required && *required != arch_id) {
    return Fail(Error("cluster platform and the QCU architecture in the partition are not compatible"));
  }
  return cluster_platform;
}

}  // namespace qavo::fabric
