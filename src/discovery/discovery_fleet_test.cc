// Cluster discovery and the cabling graph through the fabric core, against
// a simulated fleet over real gRPC.
#include <gtest/gtest.h>

#include "discovery/cabling_dot.h"
#include "discovery/cluster_discovery.h"
#include "qavoadmin.pb.h"
#include "testing/fleet/fleet_cabling_testing.h"
#include "testing/fleet/fleet_core_testing.h"
#include "yorn-sim/control/overrides.h"

namespace qavo::discovery {
namespace {

class DiscoveryFleetTest : public test::FleetCoreTest {
 protected:
  void SetUp() override {
    // A fatal assertion inside StartFleet returns only from that function; the wrapper ends SetUp
    // as well, so no agents are listed from a fleet that failed to start.
    ASSERT_NO_FATAL_FAILURE(StartFleet(spec_));
    agents_ = core_->ListAgents();
  }

  const yornsim::FleetSpec spec_ = test::GeneratedFleet(2, 2, yornsim::DomainTopology::kTorus);
  AgentIDs agents_;
};

TEST_F(DiscoveryFleetTest, ProposesTheFleetsClusterAndDrawsItsCabling) {
  // Both topologies are left undefined, so the call returns a proposal per topology it finds:
  // torus first, then mesh.
  const auto clusters = DiscoverClustersTopologies(Context::Background(), *core_, agents_, yorngrpc::QCULD_TT_UNDEFINED,
                                                   yorngrpc::GWLD_TT_UNDEFINED, log_.logger());
  ASSERT_TRUE(clusters) << clusters.error().message();
  ASSERT_EQ(clusters->size(), 2u);
  EXPECT_EQ((*clusters)[0].qcu_link_domain_topology, yorngrpc::QCULD_TT_TORUS);
  EXPECT_EQ((*clusters)[1].qcu_link_domain_topology, yorngrpc::QCULD_TT_MESH);
  // One inner list for d0 and one for d1, with m1 before m0 in each; the comparison depends on
  // both orders.
  EXPECT_EQ((*clusters)[0].agents,
            (std::vector<AgentIDs>{{AgentID("d0-m1"), AgentID("d0-m0")}, {AgentID("d1-m1"), AgentID("d1-m0")}}));

  // The graph of what the agents report is the graph of the fleet's cables.
  const Result<std::string> dot = GetOSFPAgentsGraphAsDOT(Context::Background(), *core_);
  ASSERT_TRUE(dot) << dot.error().message();
  // The expected text comes from the spec's cable data, not from the agents, so a cable lost or
  // altered on the way through them shows up as a difference.
  EXPECT_EQ(*dot, CablingGraphAsDOT(AgentsPortData(test::CableDataOf(spec_)).value()).value());
}

TEST_F(DiscoveryFleetTest, AnAgentWhoseCableDataDoesNotParseFailsTheCallEvenWhenNotConsidered) {
  // The text opens two brackets and closes neither. It is set on d1-m1, while the call below
  // considers only the two d0 agents.
  ASSERT_TRUE(yornsim::SetPortStatus(fleet_->model(), "d1-m1", yornsim::PortStatusMode::kMalformed, "[{"));
  const auto clusters =
      DiscoverClustersTopologies(Context::Background(), *core_, {AgentID("d0-m0"), AgentID("d0-m1")},
                                 yorngrpc::QCULD_TT_UNDEFINED, yorngrpc::GWLD_TT_UNDEFINED, log_.logger());
  ASSERT_FALSE(clusters);
  EXPECT_EQ(clusters.error().message(), "failed to parse cable length response");
  // This call takes no agent list, and fails with the same message.
  const Result<std::string> dot = GetOSFPAgentsGraphAsDOT(Context::Background(), *core_);
  ASSERT_FALSE(dot);
  EXPECT_EQ(dot.error().message(), "failed to parse cable length response");
}

}  // namespace
}  // namespace qavo::discovery
