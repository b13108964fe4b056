// The discovery handlers: the agents that autodiscovery heard, and the
// clusters proposed from a simulated fleet's cabling with the refusals
// before any agent is asked.
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

#include "model/error_kinds.h"
#include "qavoadmin.pb.h"
#include "testing/fleet/fleet_server_handler_testing.h"
#include "testing/server/server_handler_testing.h"

namespace qavo {
namespace {

using test::ExpectFailure;
using ::testing::_;

using DiscoveryHandlersTest = test::HandlerTest;

TEST_F(DiscoveryHandlersTest, ListsTheDiscoveredAgentsInTheServicesOrder) {
  // The fraction is not zero, so both halves of the conversion are seen: 1'765'000'000'123'456'789
  // ns must become 1'765'000'000 s and 123'456'789 ns.
  const std::chrono::system_clock::time_point heard{std::chrono::nanoseconds(1'765'000'000'123'456'789)};
  Server& listing = server();
  // The higher address comes first and was heard earlier, so sorting by address or by latest time
  // would swap the two entries and fail the test.
  std::vector<discovery::DiscoveredAgent> heard_agents = {{"10.0.0.9", 50051, heard, "eth1"},
                                                          {"10.0.0.2", 50052, heard + std::chrono::seconds(3), "lo"}};
  // The first call returns the two agents and the second an empty list, matching the two listings
  // below in that order.
  EXPECT_CALL(*fakes_.autodiscovery, ListDiscoveredAgents())
      .WillOnce(::testing::Return(heard_agents))
      .WillOnce(::testing::Return(std::vector<discovery::DiscoveredAgent>{}));
  const auto reply = listing.ListDiscoveredAgents(Context::Background(), {});
  ASSERT_TRUE(reply) << reply.error().message();
  ASSERT_EQ(reply->agents_size(), 2);
  EXPECT_EQ(reply->agents(0).ip(), "10.0.0.9");
  EXPECT_EQ(reply->agents(0).port(), 50051u);
  EXPECT_EQ(reply->agents(0).last_seen().seconds(), 1'765'000'000);
  EXPECT_EQ(reply->agents(0).last_seen().nanos(), 123'456'789);
  EXPECT_EQ(reply->agents(0).net_interface(), "eth1");
  EXPECT_EQ(reply->agents(1).ip(), "10.0.0.2");
  EXPECT_EQ(reply->agents(1).last_seen().seconds(), 1'765'000'003);
  EXPECT_EQ(reply->agents(1).net_interface(), "lo");

  // Nothing heard is a normal answer: the call succeeds with no entries.
  const auto none = listing.ListDiscoveredAgents(Context::Background(), {});
  ASSERT_TRUE(none) << none.error().message();
  EXPECT_EQ(none->agents_size(), 0);
}

TEST_F(DiscoveryHandlersTest, ClusterDiscoveryRefusalsAskNoAgent) {
  // All three ways of reading ports are forbidden, so a refusal that came after the agents were
  // asked would fail here whichever call was used.
  EXPECT_CALL(fakes_.yorn, GetPortStatusJSONParsed(_)).Times(0);
  EXPECT_CALL(fakes_.yorn, GetPortStatusJSONParsedNoFail(_)).Times(0);
  EXPECT_CALL(fakes_.yorn, GetPortStatus(_, _)).Times(0);
  struct Case {
    std::string name;
    bool agents_stored;
    std::vector<std::string> named;
    std::string message;
    const ErrorKind* kind;
  };
  // The order of the cases matters. The store is shared by the whole loop and the stored agent is
  // not removed again, so the cases that need an empty store must come first. The second case
  // shows that the empty store is reported ahead of the unknown name.
  const Case cases[] = {
      {"no agent stored", false, {}, "no agents stored. Please add agents first", nullptr},
      {"no agent stored, agents named", false, {"a1"}, "no agents stored. Please add agents first", nullptr},
      {"a named agent is not stored", true, {"a1", "zz", "yy"}, "agent \"zz\" is unknown", &ErrEntityIsNotFound},
      {"names are not trimmed", true, {" a1"}, "agent \" a1\" is unknown", &ErrEntityIsNotFound},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Stores a1 once, for the first case that needs it; later cases find the store filled and skip
    // the insert.
    if (c.agents_stored && store().ListAgents()->empty()) {
      ASSERT_TRUE(store().InsertAgent(AgentID("a1"), test::Agent("h1", 1)));
    }
    yorngrpc::ListDiscoveredClustersRequest request;
    for (const std::string& agent : c.named) request.add_agents_ids(agent);
    ExpectFailure(server().ListDiscoveredClusters(Context::Background(), request), c.message, c.kind);
  }
}

// Two torus domains of two machines each, so a proposal has to split the four agents correctly as
// well as find them.
class DiscoveryFleetHandlersTest : public test::FleetHandlerTest {
 protected:
  void SetUp() override {
    ASSERT_NO_FATAL_FAILURE(StartServer(test::GeneratedFleet(2, 2, yornsim::DomainTopology::kTorus)));
  }

  // Each option as its domains' agents, its topologies and its domain count.
  static std::vector<std::string> Options(const yorngrpc::ListDiscoveredClustersReply& reply) {
    std::vector<std::string> options;
    for (const auto& option : reply.options()) {
      // One option reads like "[d0-m1 d0-m0 ][d1-m1 d1-m0 ] QCULD_TT_TORUS GWLD_TT_LOOPED 2". A
      // space follows every agent, the last one included, and nothing is sorted, so the
      // comparisons below also fix the order of domains and agents.
      std::string text;
      for (const auto& domain : option.qcu_link_domains()) {
        text += "[";
        for (const std::string& agent : domain.agent_ids()) text += agent + " ";
        text += "]";
      }
      text += " " + yorngrpc::QcuLinkDomainTopologyType_Name(option.qculink_topology()) + " " +
              yorngrpc::GatewayLinkDomainTopologyType_Name(option.gw_topology()) + " " +
              std::to_string(option.num_qculink_domains());
      options.push_back(text);
    }
    return options;
  }
};

TEST_F(DiscoveryFleetHandlersTest, ProposesTheClustersOfTheFleetsCabling) {
  // The empty request names no agent and no topology, so all stored agents are used and the choice
  // of topology is left open. The same cabling is then proposed twice, as a torus and as a mesh,
  // in this order.
  const auto reply = server().ListDiscoveredClusters(Context::Background(), {});
  ASSERT_TRUE(reply) << reply.error().message();
  EXPECT_EQ(Options(*reply), (std::vector<std::string>{
                                 "[d0-m1 d0-m0 ][d1-m1 d1-m0 ] QCULD_TT_TORUS GWLD_TT_LOOPED 2",
                                 "[d0-m1 d0-m0 ][d1-m1 d1-m0 ] QCULD_TT_MESH GWLD_TT_LOOPED 2",
                             }));

  yorngrpc::ListDiscoveredClustersRequest mesh_only;
  mesh_only.set_qculink_topology(yorngrpc::QCULD_TT_MESH);
  // The names are shuffled and d0-m0 appears twice. The handler passes the list on as it is, yet
  // the proposal equals the mesh option above, so neither the order nor the repetition of the
  // names shows in the result.
  for (const char* agent : {"d1-m0", "d0-m0", "d0-m1", "d1-m1", "d0-m0"}) mesh_only.add_agents_ids(agent);
  const auto meshes = server().ListDiscoveredClusters(Context::Background(), mesh_only);
  ASSERT_TRUE(meshes) << meshes.error().message();
  EXPECT_EQ(Options(*meshes),
            (std::vector<std::string>{"[d0-m1 d0-m0 ][d1-m1 d1-m0 ] QCULD_TT_MESH GWLD_TT_LOOPED 2"}));
}

// One unreadable agent out of four is enough to fail the call, even though the other domain's
// cabling could be read in full.
TEST_F(DiscoveryFleetHandlersTest, AnAgentThatCannotBeAskedFailsTheDiscovery) {
  SetFault("d1-m1", "StatusService/GetPortStatus", 14);
  const auto reply = server().ListDiscoveredClusters(Context::Background(), {});
  ASSERT_FALSE(reply);
  // Searches for the simulator's own words anywhere in the message, which leaves the text around
  // them open.
  EXPECT_NE(reply.error().message().find("simulated failure"), std::string::npos) << reply.error().message();
}

}  // namespace
}  // namespace qavo
