/*
 * Gathers the software, firmware and platform versions that the agents of a cluster report and
 * sorts them into consistent and mismatched ones. The agents' descriptions are first read one
 * after the other into a single collection, and any failure there ends the test. A second query of
 * the agents supplies the power profiles, which are weighed together with the version comparison.
 * Platforms that agree with each other must also fit the platform family of the cluster's own
 * domains.
 */
#include "clustertest/checks/cluster_versions_check.h"

#include <map>
#include <string>
#include <vector>

#include "agent/agent.h"
#include "agent/agent_info.h"
#include "base/text/quote.h"
#include "clustertest/checks/agent_infos_in_turn.h"
#include "common.pb.h"
#include "model/platform.h"
#include "qavoadmin.pb.h"

namespace qavo {
namespace {

using fabric::ComponentID;
using fabric::ComponentVersion;

// The platform text of a reported platform; none for an undefined or
// unsupported one.
Result<std::optional<std::string>> PlatformVersion(int platform) {
  // Works on the raw number because a protobuf enum field can carry values this build does not
  // know. Undefined and unsupported succeed with an empty optional, so the caller adds no entry,
  // while an unknown number such as 42 is an error.
  switch (platform) {
    case yorngrpc::PT_QCUM_P1:
      return std::string(String(Platform::QCUMP1));
    case yorngrpc::PT_QCUM_P2:
      return std::string(String(Platform::QCUMP2));
    case yorngrpc::PT_QCUM_P2W:
      return std::string(String(Platform::QCUMP2W));
    case yorngrpc::PT_UNDEFINED:
    case yorngrpc::PT_UNSUPPORTED:
      return std::optional<std::string>();
    default:
      return Fail(Error("can't convert undefined value from grpc-platform to platform"));
  }
}

Result<void> AppendAgentVersions(const AgentID& id, const yorngrpc::InfoReply& info,
                                 fabric::ComponentVersions& versions) {
  versions.Append({id, ComponentID::AGENT, info.yorn_version(), ""});
  versions.Append({id, ComponentID::QCUDRIVER, info.qcu_driver_version(), ""});
  versions.Append({id, ComponentID::GWSW, info.gwsw_version(), ""});
  for (const yorngrpc::QCUDescription& qcu : info.qcus()) {
    // An agent can have several QCUs, so each entry carries its hardware id, for example
    // qcuHwId-3, to tell apart entries with the same agent and component.
    const std::string comment = "qcuHwId-" + std::to_string(qcu.qcu_hw_id());
    versions.Append({id, ComponentID::QCUFIRMWARE, qcu.firmware_version(), comment});
    versions.Append({id, ComponentID::QCUARCH, std::to_string(qcu.arch_id()), comment});
  }
  // An agent without this part adds no entry, rather than one with an empty version.
  if (info.has_qcuof()) versions.Append({id, ComponentID::QCUOFSERVER, info.qcuof().server_version(), ""});
  // Version 1.2 with hash abc becomes 1.2/abc, so two builds with the same number but different
  // hashes get different texts.
  if (info.has_hdf()) versions.Append({id, ComponentID::HDF, info.hdf().version() + "/" + info.hdf().hash(), ""});
  // Comes last, so a failure here leaves the entries above already appended. The caller then
  // discards the whole collection.
  Result<std::optional<std::string>> platform = PlatformVersion(info.platform());
  if (!platform) return Fail(platform.error());
  if (*platform) versions.Append({id, ComponentID::PLATFORM, **platform, ""});
  return {};
}

}  // namespace

Result<fabric::ComponentVersions> CollectAllComponentVersionsInCluster(const Context& ctx, Yorn& yorn,
                                                                       const fabric::Cluster& cluster) {
  fabric::ComponentVersions versions;
  const Result<void> read =
      ReadAgentInfosInTurn(ctx, yorn, cluster.GetAgentIDs(),
                           [&versions](const AgentID& id, const yorngrpc::InfoReply& info) -> Result<ReadOn> {
                             if (Result<void> added = AppendAgentVersions(id, info, versions); !added)
                               return Fail(added.error());
                             return ReadOn::kAskNext;
                           });
  if (!read) return Fail(read.error());
  return versions;
}

// Compares families, not exact platforms, so different members of one family agree. With no
// platforms or no domains there is nothing to contradict, and the result is true.
bool ClusterPlatformIsConsistent(const std::vector<ComponentVersion>& platforms, const fabric::Cluster& cluster) {
  for (const ComponentVersion& platform : platforms) {
    for (const fabric::QcuLinkDomain& domain : cluster.QcuLinkDomains()) {
      if (PlatformFamily(domain.platform) != PlatformFamily(FromStringToPlatform(platform.version))) return false;
    }
  }
  return true;
}

Result<VersionsTestResult> TestVersionsCluster(const Context& ctx, const Logger& log, Yorn& yorn,
                                               const fabric::Cluster& cluster) {
  Result<fabric::ComponentVersions> versions = CollectAllComponentVersionsInCluster(ctx, yorn, cluster);
  if (!versions) return Fail(versions.error());
  const AgentInspection inspection = yorn.InspectAgents(ctx);
  const AgentIDs ids = cluster.GetAgentIDs();

  std::map<AgentID, yorngrpc::InfoReply> replies;
  // Agents whose reply is null are left out, since the profile check works on copies of the
  // replies.
  for (const auto& [id, reply] : inspection.infos) {
    if (reply != nullptr) replies.emplace(id, *reply);
  }
  // The inspection is not given the cluster, so its replies are narrowed down to the cluster's
  // agents here.
  const agent::PowerProfileCheck power =
      agent::HaveCompatiblePowerProfiles(agent::FilterByIDs(agent::NewInfos(replies), ids));
  if (power.warnings.NotEmpty()) {
    std::vector<std::string> agents;
    for (const AgentID& id : ids) agents.push_back(id.String());
    std::vector<std::string> warnings;
    for (const Warning& warning : power.warnings) warnings.push_back(warning.String());
    log.Warn("test_versions_cluster", "agents", agents, "warnings", warnings);
  }

  VersionsTestResult result;
  const std::map<ComponentID, std::vector<ComponentVersion>> grouped = versions->GetByComponentID();
  for (const auto& [component, same] : versions->AreSameComponentsSameVersion()) {
    // at() throws on a missing key, so this relies on both groupings of the same collection
    // covering the same components.
    const std::vector<ComponentVersion>& entries = grouped.at(component);
    if (!same) {
      if (!power.compatible) {
        for (const ComponentVersion& entry : entries) result.mismatched.Append(entry);
      }
      continue;
    }
    if (component != ComponentID::PLATFORM || ClusterPlatformIsConsistent(entries, cluster)) {
      for (const ComponentVersion& entry : entries) result.consistent.Append(entry);
      continue;
    }
    // A cluster without domains counts as consistent and does not get here, so UNSUPPORTED merely
    // guards the call to front().
    const Platform expected = cluster.QcuLinkDomains().empty()
                                  ? Platform::UNSUPPORTED
                                  : PlatformFamily(cluster.QcuLinkDomains().front().platform);
    // All entries share one version at this point, so a single entry under the collective name
    // Agents stands for them.
    result.mismatched.Append({AgentID("Agents"), ComponentID::PLATFORM, entries.front().version,
                              "Expected cluster platform: " + Quote(String(expected))});
  }
  return result;
}

}  // namespace qavo
