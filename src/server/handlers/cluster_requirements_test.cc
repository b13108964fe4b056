// Cluster requirements: their defaults and checks, the check of the
// requested agents' statuses, and the cluster definition built from the
// agents' self-descriptions.
#include "server/handlers/cluster_requirements.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "model/error_kinds.h"

namespace qavo {
namespace {

// Names the agents a0, a1 and so on, matching the keys that Infos makes. Zero domains stands for a
// number left open, and both topologies stay undefined until a test sets them or fills in the
// defaults.
yorngrpc::ClusterRequirements Requirements(int agents, std::uint32_t domains) {
  yorngrpc::ClusterRequirements requirements;
  requirements.set_id("c1");
  for (int i = 0; i < agents; ++i) requirements.add_agent_ids("a" + std::to_string(i));
  requirements.set_num_qculink_domains(domains);
  return requirements;
}

// Agents a0 ... a<agents-1> of `platform`, four QCUs each with hardware ids
// 3, 2, 1, 0 in the order reported.
fabric::AgentInfos Infos(int agents, yorngrpc::Platform platform) {
  fabric::AgentInfos infos;
  for (int i = 0; i < agents; ++i) {
    auto reply = std::make_shared<yorngrpc::InfoReply>();
    reply->set_platform(platform);
    // The descending order keeps hardware id and position apart. With 0 to 3 in ascending order, a
    // definition that mixed up the two for the first agent would go unnoticed.
    for (std::uint32_t hw : {3u, 2u, 1u, 0u}) reply->add_qcus()->set_qcu_hw_id(hw);
    infos[AgentID("a" + std::to_string(i))] = std::move(reply);
  }
  return infos;
}

TEST(ClusterRequirementsTest, DefaultsFillOnlyWhatIsLeftOpen) {
  // Zero domains and two untouched topologies: all three fields that have a default are open.
  yorngrpc::ClusterRequirements open = Requirements(8, 0);
  SetClusterRequirementsDefaults(open);
  EXPECT_EQ(open.num_qculink_domains(), 1u);
  EXPECT_EQ(open.gw_topology(), yorngrpc::GWLD_TT_LOOPED);
  EXPECT_EQ(open.qculink_topology(), yorngrpc::QCULD_TT_MESH);

  // Each value given here differs from its default (2 instead of 1, switched instead of looped,
  // torus instead of mesh), so overwriting one of them would show.
  yorngrpc::ClusterRequirements given = Requirements(8, 2);
  given.set_gw_topology(yorngrpc::GWLD_TT_SWITCHED);
  given.set_qculink_topology(yorngrpc::QCULD_TT_TORUS);
  SetClusterRequirementsDefaults(given);
  EXPECT_EQ(given.num_qculink_domains(), 2u);
  EXPECT_EQ(given.gw_topology(), yorngrpc::GWLD_TT_SWITCHED);
  EXPECT_EQ(given.qculink_topology(), yorngrpc::QCULD_TT_TORUS);
}

// Takes plain numbers so that a case can pass values the enumerations do not declare, such as 7 or
// -3. The two agents in one domain pass all the earlier checks, so only the topologies can fail.
yorngrpc::ClusterRequirements WithTopologies(int gateway, int qcu_link) {
  yorngrpc::ClusterRequirements requirements = Requirements(2, 1);
  requirements.set_gw_topology(static_cast<yorngrpc::GatewayLinkDomainTopologyType>(gateway));
  requirements.set_qculink_topology(static_cast<yorngrpc::QcuLinkDomainTopologyType>(qcu_link));
  return requirements;
}

TEST(ClusterRequirementsTest, TheFirstFailedCheckIsReported) {
  // The list becomes a0, a1, a2, a3, a2, a1. Two agents are repeated, and a2 must be the one
  // reported because its second mention comes first.
  yorngrpc::ClusterRequirements repeated = Requirements(4, 1);
  repeated.add_agent_ids("a2");
  repeated.add_agent_ids("a1");
  // Breaks three rules at once, with both topologies undeclared and the agents removed. Only the
  // missing agents may be reported, which pins the order of the checks.
  yorngrpc::ClusterRequirements no_agent_bad_topologies = WithTopologies(9, 9);
  no_agent_bad_topologies.clear_agent_ids();
  const struct {
    std::string name;
    yorngrpc::ClusterRequirements requirements;
    std::string text;  // empty: accepted
  } cases[] = {
      {"no agent", Requirements(0, 1), "invalid argument: at least one agent id must be provided"},
      {"an agent twice", repeated, "invalid argument: duplicate agent id found: \"a2\""},
      {"more domains than agents", Requirements(2, 3),
       "invalid argument: number of QLDs (3) cannot be greater than number of agents (2)"},
      {"8 agents in 3 domains", Requirements(8, 3),
       "invalid argument: number of agents (8) needs to be divisible by number of QLDs (3)"},
      {"34 agents in 2 domains", Requirements(34, 2),
       "invalid argument: more than 16 agents (64 QCUs) per QLD is not supported"},
      {"32 agents in 2 domains", Requirements(32, 2), ""},
      {"one agent", Requirements(1, 1), ""},
      {"declared topologies", WithTopologies(yorngrpc::GWLD_TT_SWITCHED, yorngrpc::QCULD_TT_TORUS), ""},
      {"a retired gateway topology", WithTopologies(1, yorngrpc::QCULD_TT_MESH),
       "invalid argument: unknown gateway link domain topology 1"},
      {"an undeclared gateway topology", WithTopologies(7, yorngrpc::QCULD_TT_MESH),
       "invalid argument: unknown gateway link domain topology 7"},
      {"an undeclared QCU link topology", WithTopologies(yorngrpc::GWLD_TT_LOOPED, -3),
       "invalid argument: unknown QCU link domain topology -3"},
      {"no agent and undeclared topologies", no_agent_bad_topologies,
       "invalid argument: at least one agent id must be provided"},
  };
  // The accepted cases "32 agents in 2 domains" and "one agent" leave their topologies undefined.
  // They pass because undefined is itself a declared value: the check refuses only numbers outside
  // the enumeration and does not ask for the defaults.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const Result<void> valid = ValidateClusterRequirements(c.requirements);
    if (c.text.empty()) {
      // The message is streamed only when the expectation fails, so the error is not read from a
      // successful result.
      EXPECT_TRUE(valid) << valid.error().message();
      continue;
    }
    ASSERT_FALSE(valid);
    EXPECT_EQ(valid.error().message(), c.text);
    // Checks the kind besides the text, since the kind is what callers can test for without
    // comparing messages.
    EXPECT_TRUE(Is(valid.error(), ErrInvalidArgument));
  }
}

TEST(ClusterRequirementsTest, AgentStatusesNameTheAgentsThatAreNotConnectedOrNotAnswering) {
  yorngrpc::AgentStatus up;
  up.set_up(true);
  // `up` is never set and reads as false, so this status fails on both conditions. The next one is
  // up and fails on its error text alone.
  yorngrpc::AgentStatus down;
  down.set_last_error("Not reachable");
  yorngrpc::AgentStatus up_with_error = up;
  up_with_error.set_last_error("clock drift");
  const std::map<AgentID, yorngrpc::AgentStatus> statuses = {
      {AgentID("up"), up}, {AgentID("down"), down}, {AgentID("erring"), up_with_error}};

  EXPECT_TRUE(ValidateAgentStatus({AgentID("up")}, statuses));
  const Result<void> unreachable = ValidateAgentStatus({AgentID("down"), AgentID("up"), AgentID("erring")}, statuses);
  ASSERT_FALSE(unreachable);
  // Both failing agents are named in one message, in the order requested, and the healthy one
  // between them is left out.
  EXPECT_EQ(unreachable.error().message(), "down,erring not reachable");
  EXPECT_TRUE(Is(unreachable.error(), ErrEntityNotReachable));
  // An agent without connection fails at once, before the others are
  // judged.
  const Result<void> unknown = ValidateAgentStatus({AgentID("down"), AgentID("a9"), AgentID("up")}, statuses);
  ASSERT_FALSE(unknown);
  // "down" had already been noted as unreachable when a9 was looked up. The message names only a9,
  // so the missing connection takes precedence even over agents earlier in the list.
  EXPECT_EQ(unknown.error().message(), "agent \"a9\" is unknown");
  EXPECT_TRUE(Is(unknown.error(), ErrEntityIsNotFound));
}

TEST(ClusterRequirementsTest, DomainsTakeTheAgentsInOrderAndNumberTheirQcusByPosition) {
  // Four agents in two domains is the smallest even split in which both the domain and the order
  // inside it can go wrong: a0 and a1 belong to domain 0, a2 and a3 to domain 1.
  yorngrpc::ClusterRequirements requirements = Requirements(4, 2);
  SetClusterRequirementsDefaults(requirements);
  const Result<yorngrpc::ClusterSpec> spec = ClusterSpecFromAgents(requirements, Infos(4, yorngrpc::PT_QCUM_P2));
  ASSERT_TRUE(spec) << spec.error().message();
  EXPECT_EQ(spec->topology(), yorngrpc::GWLD_TT_LOOPED);
  EXPECT_EQ(spec->platform(), yorngrpc::PT_QCUM_P2);
  ASSERT_EQ(spec->qcu_link_domains_size(), 2);
  for (int d = 0; d < 2; ++d) {
    const yorngrpc::QcuLinkDomainSpec& domain = spec->qcu_link_domains(d);
    EXPECT_EQ(domain.topology(), yorngrpc::QCULD_TT_MESH);
    // Two agents of four QCUs each. This has to be an ASSERT, because the loop below reads all
    // eight positions.
    ASSERT_EQ(domain.qcus_size(), 8);
    for (int position = 0; position < 8; ++position) {
      SCOPED_TRACE(testing::Message() << "domain " << d << " position " << position);
      const yorngrpc::QcuLinkDomainQcu& qcu = domain.qcus(position);
      // The domain's second agent follows its first, each QCU as reported.
      EXPECT_EQ(qcu.agent_id(), "a" + std::to_string(2 * d + position / 4));
      // Worked through for domain 1, position 5: the agent is a3, since 2 * 1 + 5 / 4 is 3, and
      // the hardware id is 3 - 5 % 4, which is 2. The position itself stays 5 and does not start
      // again with the second agent.
      EXPECT_EQ(qcu.qcu_hw_id(), static_cast<std::uint32_t>(3 - position % 4));
      EXPECT_EQ(qcu.topology_id(), static_cast<std::uint32_t>(position));
      EXPECT_EQ(qcu.qculink_domain_id(), static_cast<std::uint32_t>(d));
    }
  }
}

TEST(ClusterRequirementsTest, ThePlatformIsTheFamilyOfTheFirstAgents) {
  const struct {
    yorngrpc::Platform reported;
    yorngrpc::Platform stored;  // PT_UNDEFINED: refused
    std::string text;
  } cases[] = {
      {yorngrpc::PT_QCUM_P1, yorngrpc::PT_QCUM_P1, ""},
      {yorngrpc::PT_QCUM_P2, yorngrpc::PT_QCUM_P2, ""},
      {yorngrpc::PT_QCUM_P2W, yorngrpc::PT_QCUM_P2, ""},
      {yorngrpc::PT_UNSUPPORTED, yorngrpc::PT_UNDEFINED, "\"unsupported\" is not supported"},
      {yorngrpc::PT_UNDEFINED, yorngrpc::PT_UNDEFINED, "\"unsupported\" is not supported"},
      {static_cast<yorngrpc::Platform>(42), yorngrpc::PT_UNDEFINED,
       "can't convert undefined value from grpc-platform to platform"},
  };
  // The refusals come from two different steps. PT_UNSUPPORTED and PT_UNDEFINED both end as the
  // unsupported family and share a message, while 42 already fails in the conversion and keeps
  // that error's text.
  for (const auto& c : cases) {
    SCOPED_TRACE(yorngrpc::Platform_Name(c.reported));
    yorngrpc::ClusterRequirements requirements = Requirements(1, 1);
    SetClusterRequirementsDefaults(requirements);
    const Result<yorngrpc::ClusterSpec> spec = ClusterSpecFromAgents(requirements, Infos(1, c.reported));
    if (c.stored != yorngrpc::PT_UNDEFINED) {
      ASSERT_TRUE(spec) << spec.error().message();
      EXPECT_EQ(spec->platform(), c.stored);
      continue;
    }
    ASSERT_FALSE(spec);
    EXPECT_EQ(spec.error().message(), c.text);
  }

  // A first agent that told nothing is not supported either.
  yorngrpc::ClusterRequirements requirements = Requirements(1, 1);
  SetClusterRequirementsDefaults(requirements);
  // The agent is present with a null self-description, which FamilyOf treats like an agent that is
  // absent from the map.
  fabric::AgentInfos silent = {{AgentID("a0"), nullptr}};
  const Result<yorngrpc::ClusterSpec> spec = ClusterSpecFromAgents(requirements, silent);
  ASSERT_FALSE(spec);
  EXPECT_TRUE(Is(spec.error(), ErrNotSupported));
}

}  // namespace
}  // namespace qavo
