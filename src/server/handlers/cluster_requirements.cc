/*
 * Turns the requirements of a cluster into a checked cluster definition. Defaults have to be
 * filled in before the checks, because the checks divide by the number of domains and an open
 * number is zero. ClusterSpecFromAgents runs the checks again itself and relies on them when it
 * splits the agents. Agent statuses are a separate check that the definition does not repeat: it
 * simply adds no QCUs for a later agent without a self-description. Failures are returned as
 * results, and the first one ends the work.
 */
#include "server/handlers/cluster_requirements.h"

#include <set>

#include "base/error/kind_message.h"
#include "base/text/quote.h"
#include "model/error_builders.h"
#include "model/error_kinds.h"
#include "model/platform.h"

namespace qavo {

// Zero and the undefined values count as left open. Other numbers stay as they are, so an
// undeclared topology such as 7 is not repaired here but refused by ValidateClusterRequirements. A
// second call changes nothing.
void SetClusterRequirementsDefaults(yorngrpc::ClusterRequirements& requirements) {
  if (requirements.num_qculink_domains() == 0) requirements.set_num_qculink_domains(1);
  if (requirements.gw_topology() == yorngrpc::GWLD_TT_UNDEFINED) requirements.set_gw_topology(yorngrpc::GWLD_TT_LOOPED);
  if (requirements.qculink_topology() == yorngrpc::QCULD_TT_UNDEFINED) {
    requirements.set_qculink_topology(yorngrpc::QCULD_TT_MESH);
  }
}

Result<void> ValidateClusterRequirements(const yorngrpc::ClusterRequirements& requirements) {
  const std::size_t agents = static_cast<std::size_t>(requirements.agent_ids_size());
  const std::size_t domains = requirements.num_qculink_domains();
  if (agents == 0) return Fail(KindMessage(ErrInvalidArgument, "{}: at least one agent id must be provided"));
  // Holds views into the strings of `requirements`, which stay unchanged while the function runs.
  // The agent reported is the first one met for the second time: for a0, a1, a2, a3, a2, a1 that
  // is a2.
  std::set<std::string_view> seen;
  for (const std::string& agent : requirements.agent_ids()) {
    if (!seen.insert(agent).second) {
      return Fail(KindMessage(ErrInvalidArgument, "{}: duplicate agent id found: {}", Quote(agent)));
    }
  }
  // Has to come before the divisibility check, which would also refuse 2 agents in 3 domains (2 %
  // 3 is 2) but with a less fitting message.
  if (domains > agents) {
    return Fail(KindMessage(ErrInvalidArgument, "{}: number of QLDs ({}) cannot be greater than number of agents ({})",
                            domains, agents));
  }
  // ClusterSpecFromAgents depends on this. With 8 agents in 3 domains its integer division would
  // give 2 agents per domain and drop the last two.
  if (agents % domains != 0) {
    return Fail(KindMessage(ErrInvalidArgument,
                            "{}: number of agents ({}) needs to be divisible by number of QLDs ({})", agents, domains));
  }
  // The limit itself is allowed: 32 agents in 2 domains make 16 each and pass, 34 make 17 and
  // fail.
  if (agents / domains > kMaxAgentsPerQcuLinkDomain) {
    return Fail(KindMessage(ErrInvalidArgument, "{}: more than 16 agents (64 QCUs) per QLD is not supported"));
  }
  // A stored value that the enumeration does not declare would make every
  // later search over the cluster fail.
  if (!yorngrpc::GatewayLinkDomainTopologyType_IsValid(requirements.gw_topology())) {
    return Fail(KindMessage(ErrInvalidArgument, "{}: unknown gateway link domain topology {}",
                            static_cast<int>(requirements.gw_topology())));
  }
  if (!yorngrpc::QcuLinkDomainTopologyType_IsValid(requirements.qculink_topology())) {
    return Fail(KindMessage(ErrInvalidArgument, "{}: unknown QCU link domain topology {}",
                            static_cast<int>(requirements.qculink_topology())));
  }
  return {};
}

Result<void> ValidateAgentStatus(const AgentIDs& agents, const std::map<AgentID, yorngrpc::AgentStatus>& statuses) {
  std::vector<std::string> unreachable;
  for (const AgentID& agent : agents) {
    const auto status = statuses.find(agent);
    if (status == statuses.end()) return Fail(ErrAgentNotFound(agent));
    // Being up is not enough, since an agent that is up but reports an error is listed too. The
    // names are gathered in the order of the request.
    if (!status->second.up() || !status->second.last_error().empty()) unreachable.push_back(agent.String());
  }
  if (!unreachable.empty()) return Fail(ErrAgentsNotReachable(unreachable));
  return {};
}

namespace {

// The platform family of the agent's self-description; an agent without
// one is unsupported.
Result<Platform> FamilyOf(const fabric::AgentInfos& infos, const std::string& agent) {
  const auto info = infos.find(AgentID(agent));
  // Unsupported is returned as a value here, not as a failure, so the caller words the refusal. A
  // platform number that cannot be converted does fail, with the conversion's own error.
  if (info == infos.end() || info->second == nullptr) return Platform::UNSUPPORTED;
  Result<Platform> platform = ToPlatform(info->second->platform());
  if (!platform) return Fail(platform.error());
  return PlatformFamily(*platform);
}

}  // namespace

Result<yorngrpc::ClusterSpec> ClusterSpecFromAgents(const yorngrpc::ClusterRequirements& requirements,
                                                    const fabric::AgentInfos& infos) {
  if (auto valid = ValidateClusterRequirements(requirements); !valid) return Fail(valid.error());
  // Index 0 exists only because the validation above refuses an empty agent list. The platforms of
  // the later agents are not compared with this one.
  const Result<Platform> family = FamilyOf(infos, requirements.agent_ids(0));
  if (!family) return Fail(family.error());
  if (*family == Platform::UNSUPPORTED) {
    // The numbered placeholders turn the order round, so the quoted name comes before the text of
    // the kind: "unsupported" is not supported.
    return Fail(KindMessage(ErrNotSupported, "{1} {0}", Quote(String(*family))));
  }

  yorngrpc::ClusterSpec spec;
  spec.set_topology(requirements.gw_topology());
  const int domains = static_cast<int>(requirements.num_qculink_domains());
  // Divides without remainder after the validation. With 4 agents in 2 domains it is 2, so domain
  // 0 takes the agents at 0 and 1, and domain 1 those at 2 and 3.
  const int per_domain = requirements.agent_ids_size() / domains;
  for (int d = 0; d < domains; ++d) {
    yorngrpc::QcuLinkDomainSpec& domain = *spec.add_qcu_link_domains();
    domain.set_topology(requirements.qculink_topology());
    // Starts again at zero for each domain but runs on across the agents inside it.
    std::uint32_t position = 0;
    for (int a = d * per_domain; a < (d + 1) * per_domain; ++a) {
      const std::string& agent = requirements.agent_ids(a);
      const auto info = infos.find(AgentID(agent));
      // A skipped agent uses up no positions, so the next agent's QCUs continue the numbering
      // without a gap.
      if (info == infos.end() || info->second == nullptr) continue;
      for (const yorngrpc::QCUDescription& described : info->second->qcus()) {
        yorngrpc::QcuLinkDomainQcu& qcu = *domain.add_qcus();
        qcu.set_agent_id(agent);
        qcu.set_qcu_hw_id(described.qcu_hw_id());
        qcu.set_topology_id(position++);
        qcu.set_qculink_domain_id(static_cast<std::uint32_t>(d));
      }
    }
  }

  // Converts the family and not the platform the agent reported, so a first agent of PT_QCUM_P2W
  // gives a cluster of PT_QCUM_P2.
  Result<yorngrpc::Platform> platform = ToGrpcPlatform(*family);
  if (!platform) {
    return Fail(Error::Wrap("cannot convert cluster platform to grpc platform: " + platform.error().message(),
                            platform.error()));
  }
  spec.set_platform(*platform);
  return spec;
}

}  // namespace qavo
