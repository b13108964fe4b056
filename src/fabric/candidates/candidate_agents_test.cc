// A candidate's agents (PartitionCandidate::GetAgentIDs) are listed without
// writing its partition out, and every way of placing in placement's
// differential test reads them: they must be the agents of the partition
// the candidate maps to (Partition::GetAgentIDs), in the same order, for
// every candidate of every routing. The clusters include machines whose QCUs interleave along
// a domain, so that a window's first-seen order is neither the machines'
// listing order nor their names' order, and machines with QCUs in two
// domains, which a candidate of several domains lists once per segment.
#include <gtest/gtest.h>

#include <cstddef>
#include <cstdint>
#include <iterator>
#include <map>
#include <optional>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "fabric/candidates/partition_candidates.h"
#include "fabric/candidates/partition_mapping.h"
#include "fabric/cluster/cluster.h"
#include "fabric/cluster/convert_cluster.h"
#include "fabric/partition/partition.h"
#include "fabric/sync/config_type.h"
#include "testing/model/fabric_testing.h"

namespace qavo::fabric {
namespace {

using fabric_testing::ClusterShape;
using fabric_testing::MappingText;

constexpr GatewayRouting kGatewayRoutings[] = {GatewayRouting::DGWR, GatewayRouting::GWRING, GatewayRouting::SWRING};

struct ClusterCase {
  const char* name;
  // The domains' count, size and topology, the cluster's topology; the
  // machines as the fixture lays them out unless `owners` names them.
  ClusterShape shape;
  // For each domain, the machine of each position in order, blank-separated.
  std::vector<std::string> owners;
};

// The stored cluster of `c` converted; each named machine's QCUs get
// hardware ids 0.. in position order over the domains.
Result<Cluster> ConvertedCluster(const ClusterCase& c) {
  yorngrpc::Cluster stored = fabric_testing::StoredCluster(c.shape);
  std::map<std::string, std::uint32_t> next_hw_id;
  for (std::size_t d = 0; d < c.owners.size(); ++d) {
    yorngrpc::QcuLinkDomainSpec& domain = *stored.mutable_spec()->mutable_qcu_link_domains(static_cast<int>(d));
    std::istringstream text(c.owners[d]);
    const std::vector<std::string> names{std::istream_iterator<std::string>(text), {}};
    if (std::ssize(names) != domain.qcus_size()) {
      return Fail(
          Error(fmt::format("{} machines named for the {} QCUs of domain {}", names.size(), domain.qcus_size(), d)));
    }
    for (int position = 0; position < domain.qcus_size(); ++position) {
      yorngrpc::QcuLinkDomainQcu& qcu = *domain.mutable_qcus(position);
      const std::string& name = names[static_cast<std::size_t>(position)];
      qcu.set_agent_id(name);
      qcu.set_qcu_hw_id(next_hw_id[name]++);
    }
  }
  return ConvertToYornCluster(stored, fabric_testing::InfosFor(stored, c.shape.platform));
}

// The agents of the partition that `candidate` maps to in `cluster`.
Result<AgentIDs> MappedAgents(const PartitionCandidate& candidate, const Cluster& cluster) {
  Result<Partition> partition = candidate.Mapping().MapToCluster(cluster, ConfigTypeKepNativeDefault);
  if (!partition) return Fail(partition.error());
  return partition->GetAgentIDs();
}

// Both ways agree on `candidate` in `cluster`: the same agents in the same
// order, or the same error. The mapped agents, where there are any.
AgentIDs ExpectSameAgents(const PartitionCandidate& candidate, const Cluster& cluster, const std::string& where) {
  const Result<AgentIDs> listed = candidate.GetAgentIDs(cluster);
  const Result<AgentIDs> mapped = MappedAgents(candidate, cluster);
  const std::string context = where + " " + MappingText(candidate);
  if (!mapped) {
    EXPECT_FALSE(listed.has_value()) << context << ": lists agents where the mapping fails";
    if (!listed) {
      EXPECT_EQ(listed.error().message(), mapped.error().message()) << context;
    }
    return {};
  }
  if (!listed) {
    ADD_FAILURE() << context << ": " << listed.error().message();
    return {};
  }
  EXPECT_EQ(GetStringIDs(*listed), GetStringIDs(*mapped)) << context;
  return *mapped;
}

bool ListsAnAgentTwice(const AgentIDs& agents) {
  return std::set<AgentID>(agents.begin(), agents.end()).size() < agents.size();
}

TEST(CandidateAgentsTest, EveryCandidateListsTheAgentsOfThePartitionItMapsTo) {
  const ClusterCase cases[] = {
      {"one mesh domain of one machine", {.domains = 1}, {}},
      {"three looped mesh domains of two machines", {.domains = 3, .agents_per_domain = 2}, {}},
      {"three switched mesh domains of two machines",
       {.domains = 3, .agents_per_domain = 2, .topology = yorngrpc::GWLD_TT_SWITCHED},
       {}},
      {"two looped torus domains of three machines",
       {.domains = 2, .agents_per_domain = 3, .domain_topology = yorngrpc::QCULD_TT_TORUS},
       {}},
      {"switched mesh domains whose machines interleave",
       {.domains = 3, .agents_per_domain = 3, .qcus_per_agent = 2, .topology = yorngrpc::GWLD_TT_SWITCHED},
       {"a2 a1 a0 a2 a1 a0", "a5 a3 a4 a3 a5 a4", "a6 a6 a8 a7 a8 a7"}},
      {"looped torus domains whose machines span two domains",
       {.domains = 3, .agents_per_domain = 2, .qcus_per_agent = 2, .domain_topology = yorngrpc::QCULD_TT_TORUS},
       {"a1 a0 a0 a1", "a1 a2 a1 a2", "a3 a3 a2 a2"}},
      {"switched torus domains whose machines span two domains",
       {.domains = 3,
        .agents_per_domain = 2,
        .qcus_per_agent = 2,
        .domain_topology = yorngrpc::QCULD_TT_TORUS,
        .topology = yorngrpc::GWLD_TT_SWITCHED},
       {"a1 a0 a0 a1", "a1 a2 a1 a2", "a3 a3 a2 a2"}},
  };
  // The forms the comparison must meet somewhere in the table, so that a
  // change of the clusters or of the listing cannot leave one out unseen.
  int partial_windows_over_several_agents = 0;
  int candidates_of_several_domains = 0;
  int agents_listed_in_two_segments = 0;
  for (const ClusterCase& c : cases) {
    const Result<Cluster> converted = ConvertedCluster(c);
    ASSERT_TRUE(converted.has_value()) << c.name << ": " << converted.error().message();
    const Cluster& cluster = *converted;
    const int domain_size = c.shape.agents_per_domain * c.shape.qcus_per_agent;
    for (const QcuLinkDomainRouting routing : QcuLinkDomainRoutings) {
      for (const GatewayRouting gw_routing : kGatewayRoutings) {
        const std::string where = fmt::format("{}, {}/{}:", c.name, String(routing), String(gw_routing));
        PartitionCandidates candidates(cluster, routing, gw_routing);
        while (const std::optional<PartitionCandidate> candidate = candidates.Next()) {
          const AgentIDs agents = ExpectSameAgents(*candidate, cluster, where);
          if (candidate->SegmentCount() > 1) ++candidates_of_several_domains;
          if (candidate->Size() < domain_size && agents.size() > 1) ++partial_windows_over_several_agents;
          if (ListsAnAgentTwice(agents)) ++agents_listed_in_two_segments;
        }
      }
    }
  }
  EXPECT_GT(partial_windows_over_several_agents, 0);
  EXPECT_GT(candidates_of_several_domains, 0);
  EXPECT_GT(agents_listed_in_two_segments, 0);
}

TEST(CandidateAgentsTest, FailsAsTheMappingDoesWhereTheClusterLacksTheCandidatesQcus) {
  // The candidates of three domains of eight QCUs, asked of a cluster of
  // one domain of four: some fit it, the others name a domain or a
  // position it lacks.
  const Cluster listed = fabric_testing::MakeCluster({.domains = 3, .agents_per_domain = 2}).model;
  const Cluster smaller = fabric_testing::MakeCluster({.domains = 1}).model;
  int fitting = 0;
  int failing = 0;
  PartitionCandidates candidates(listed, QcuLinkDomainRouting::DNC, GatewayRouting::DGWR);
  while (const std::optional<PartitionCandidate> candidate = candidates.Next()) {
    ExpectSameAgents(*candidate, smaller, "on a smaller cluster:");
    if (candidate->GetAgentIDs(smaller)) {
      ++fitting;
    } else {
      ++failing;
    }
  }
  EXPECT_GT(fitting, 0);
  EXPECT_GT(failing, 0);
}

}  // namespace
}  // namespace qavo::fabric
