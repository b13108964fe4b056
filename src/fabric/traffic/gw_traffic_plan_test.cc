// The gateway traffic plan: its runs for each topology and number of
// domains, the machine pairs and their partitions, and the refusals.
#include "fabric/traffic/gw_traffic_plan.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include <fmt/format.h>
#include <fmt/ranges.h>

#include "testing/model/fabric_testing.h"

namespace qavo::fabric {
namespace {

using fabric_testing::ClusterShape;
using fabric_testing::MakeCluster;
using ::testing::ElementsAre;
using ::testing::IsEmpty;

// "a0-a1, a2-a3 | a1-a2": each run's machine pairs, X first.
std::string PlanText(const std::vector<GwTrafficRun>& runs) {
  // An empty run still adds an empty text, so it shows up as a trailing or doubled separator: the
  // runs {a0-a1} and {} give "a0-a1 | ". A case that expects plain "a0-a1" therefore also asserts
  // that the plan has no second run.
  std::vector<std::string> texts;
  for (const GwTrafficRun& run : runs) {
    std::vector<std::string> pairs;
    for (const GwTrafficPartition& partition : run) {
      pairs.push_back(partition.x_agent.String() + "-" + partition.y_agent.String());
    }
    texts.push_back(fmt::format("{}", fmt::join(pairs, ", ")));
  }
  return fmt::format("{}", fmt::join(texts, " | "));
}

// Stored clusters are looped or switched; a line exists only in the model.
Cluster ClusterOf(GatewayLinkDomainTopology topology, int domains, int agents_per_domain = 1) {
  // Only the domains are taken from the made cluster. The topology goes straight to the Cluster
  // constructor, which is what lets the tests use LINE.
  ClusterShape shape;
  shape.domains = domains;
  shape.agents_per_domain = agents_per_domain;
  return Cluster(topology, MakeCluster(shape).model.QcuLinkDomains());
}

// An odd loop needs a third run. Five looped domains have five links but a run holds at most two
// disjoint pairs, so shift 0 gives 0-1 and 2-3, shift 1 gives 1-2 and 3-4, and shift 2 tests 2-3
// again in order to close the loop with 4-0. An even loop closes in its second run, and a line
// never wraps.
TEST(GwTrafficPlanTest, RunsOfDomainPairsByTopologyAndSize) {
  struct Case {
    GatewayLinkDomainTopology topology;
    int domains;
    std::string plan;
  };
  // Domain d holds the one machine a<d>.
  const Case kCases[] = {
      {GatewayLinkDomainTopology::LINE, 2, "a0-a1"},
      {GatewayLinkDomainTopology::LINE, 3, "a0-a1 | a1-a2"},
      {GatewayLinkDomainTopology::LINE, 4, "a0-a1, a2-a3 | a1-a2"},
      {GatewayLinkDomainTopology::LINE, 5, "a0-a1, a2-a3 | a1-a2, a3-a4"},
      {GatewayLinkDomainTopology::LINE, 6, "a0-a1, a2-a3, a4-a5 | a1-a2, a3-a4"},
      {GatewayLinkDomainTopology::LOOPED, 2, "a0-a1 | a1-a0"},
      {GatewayLinkDomainTopology::LOOPED, 3, "a0-a1 | a1-a2 | a2-a0"},
      {GatewayLinkDomainTopology::LOOPED, 4, "a0-a1, a2-a3 | a1-a2, a3-a0"},
      {GatewayLinkDomainTopology::LOOPED, 5, "a0-a1, a2-a3 | a1-a2, a3-a4 | a2-a3, a4-a0"},
      {GatewayLinkDomainTopology::LOOPED, 6, "a0-a1, a2-a3, a4-a5 | a1-a2, a3-a4, a5-a0"},
      {GatewayLinkDomainTopology::SWITCHED, 3, "a0-a1 | a1-a2 | a2-a0"},
  };
  for (const Case& c : kCases) {
    const Cluster cluster = ClusterOf(c.topology, c.domains);
    const Result<std::vector<GwTrafficRun>> plan =
        GetGwTrafficRunPartitions(cluster.QcuLinkDomains(), cluster.GetTopology());
    // This has to stop the test, because the next check dereferences the plan.
    ASSERT_TRUE(plan) << c.plan << ": " << plan.error().message();
    EXPECT_EQ(PlanText(*plan), c.plan) << fmt::format("{} domains, topology {}", c.domains,
                                                      String(cluster.GetTopology()));
  }
}

// With five domains and shift 2 the pairs start at 2-3, and the next one starts at domain 4. Its
// neighbour is domain 0 in a loop.
TEST(GwTrafficPlanTest, DomainPairsOfOneRun) {
  EXPECT_THAT(GetGwTrafficQldPairs(5, 2, true), ElementsAre(std::pair{2u, 3u}, std::pair{4u, 0u}));
  // On a line domain 4 has no next neighbour, so it is left out instead of being wrapped to 0.
  EXPECT_THAT(GetGwTrafficQldPairs(5, 2, false), ElementsAre(std::pair{2u, 3u}));
  // A shift past the last domain, or a line's last domain alone, pairs
  // nothing.
  EXPECT_THAT(GetGwTrafficQldPairs(2, 1, false), IsEmpty());
  EXPECT_THAT(GetGwTrafficQldPairs(2, 2, true), IsEmpty());
}

// Two domains on a line give a single run, so all four machine pairs must appear in it side by
// side.
TEST(GwTrafficPlanTest, MachinesPairInDomainOrderWithTwoSegmentPartitions) {
  // Domain 0 holds a0..a3, domain 1 a4..a7.
  const Cluster cluster = ClusterOf(GatewayLinkDomainTopology::LINE, 2, 4);
  const Result<std::vector<GwTrafficRun>> plan =
      GetGwTrafficRunPartitions(cluster.QcuLinkDomains(), cluster.GetTopology());
  ASSERT_TRUE(plan) << plan.error().message();
  EXPECT_EQ(PlanText(*plan), "a0-a4, a1-a5, a2-a6, a3-a7");

  // The second pair is examined because its machines, a1 and a5, are not the first of their
  // domains; a partition built from the wrong machine's QCUs would show here.
  const GwTrafficPartition& pair = plan->front().at(1);
  EXPECT_EQ(pair.partition.gateway_routing, GatewayRouting::DGWR);
  EXPECT_EQ(pair.partition.qcuof_server_version, "");
  ASSERT_EQ(pair.partition.qcu_link_segments.size(), 2u);
  std::vector<std::string> qcus;
  for (const QcuID& qcu : pair.partition.GetQcus()) qcus.push_back(qcu.String());
  // ElementsAre also checks the order: the four QCUs of X must come before the four of Y.
  EXPECT_THAT(qcus, ElementsAre("a1:0", "a1:1", "a1:2", "a1:3", "a5:0", "a5:1", "a5:2", "a5:3"));
  EXPECT_TRUE(pair.partition.Validate());
}

// Every partition of every run is checked, so the closing pair 1-0 of a looped or switched cluster
// must carry the same routing as 0-1.
TEST(GwTrafficPlanTest, GatewayRoutingFollowsTheCabling) {
  struct Case {
    GatewayLinkDomainTopology topology;
    GatewayRouting routing;
  };
  const Case kCases[] = {
      {GatewayLinkDomainTopology::LINE, GatewayRouting::DGWR},
      {GatewayLinkDomainTopology::LOOPED, GatewayRouting::DGWR},
      {GatewayLinkDomainTopology::SWITCHED, GatewayRouting::SWRING},
  };
  for (const Case& c : kCases) {
    const Cluster cluster = ClusterOf(c.topology, 2);
    const Result<std::vector<GwTrafficRun>> plan =
        GetGwTrafficRunPartitions(cluster.QcuLinkDomains(), cluster.GetTopology());
    ASSERT_TRUE(plan) << plan.error().message();
    for (const GwTrafficRun& run : *plan) {
      for (const GwTrafficPartition& pair : run) {
        EXPECT_EQ(pair.partition.gateway_routing, c.routing) << String(cluster.GetTopology());
      }
    }
  }
}

// Each case breaks one precondition of the plan and expects the exact message. The starting point
// is two domains of two machines, a0 and a1 in the first, a2 and a3 in the second.
TEST(GwTrafficPlanTest, Refusals) {
  const Cluster two = ClusterOf(GatewayLinkDomainTopology::LOOPED, 2, 2);
  std::vector<QcuLinkDomain> one_machine_short = two.QcuLinkDomains();
  // Leaves a2 as the only machine of the second domain, hence "2 != 1".
  one_machine_short[1] = FilterQldByAgent(one_machine_short[1], AgentID("a2"));
  std::vector<QcuLinkDomain> one_qcu_short = two.QcuLinkDomains();
  // Takes away one QCU but no whole machine. The machine counts still match at 2, so the refusal
  // comes later, when seven QCUs cannot make a partition of eight.
  one_qcu_short[1].qcus.pop_back();

  struct Case {
    std::vector<QcuLinkDomain> domains;
    std::string error;
  };
  const Case kCases[] = {
      {{}, "more than 1 qlds needed"},
      {{two.QcuLinkDomains()[0]}, "more than 1 qlds needed"},
      {one_machine_short, "qlds have different length: 2 != 1"},
      {one_qcu_short, "no matching partition of size 8 found"},
  };
  for (const Case& c : kCases) {
    const Result<std::vector<GwTrafficRun>> plan = GetGwTrafficRunPartitions(c.domains, two.GetTopology());
    // The error may be read only from a failed result, so a plan that succeeds ends the test here.
    ASSERT_FALSE(plan) << c.error;
    EXPECT_EQ(plan.error().message(), c.error);
  }
}

// The wanted machine is the middle one of three, so QCUs before and after it have to be dropped.
TEST(GwTrafficPlanTest, FilterKeepsTheAgentsQcusInDomainOrder) {
  const Cluster cluster = ClusterOf(GatewayLinkDomainTopology::LINE, 1, 3);
  const QcuLinkDomain& domain = cluster.QcuLinkDomains().front();
  const QcuLinkDomain filtered = FilterQldByAgent(domain, AgentID("a1"));
  EXPECT_EQ(filtered.topology, domain.topology);
  EXPECT_EQ(filtered.platform, domain.platform);
  std::vector<std::string> qcus;
  for (const QcuID& qcu : filtered.qcus) qcus.push_back(qcu.String());
  EXPECT_THAT(qcus, ElementsAre("a1:0", "a1:1", "a1:2", "a1:3"));
  // An agent that is not in the domain gives an empty QCU list, not an error.
  EXPECT_THAT(FilterQldByAgent(domain, AgentID("a9")).qcus, IsEmpty());
}

}  // namespace
}  // namespace qavo::fabric
