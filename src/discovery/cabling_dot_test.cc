/*
 * Checks the DOT text and the pairing of cables beneath it, from generated fleets whose cables the
 * tests replace. Most tests go from a FleetSpec through its cable data and AgentsPortData to the
 * graph or its text; some change the port data in between, to reach states that a fleet does not
 * describe. Exact comparisons pin the text that tools receive, and a last test has Graphviz read
 * it where it is installed.
 */
#include "discovery/cabling_dot.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>

#include "testing/fleet/fleet_cabling_testing.h"
#include "testing/process/temp_folder_testing.h"
#include "yorn.pb.h"

namespace qavo::discovery {
namespace {

using test::AddCable;
using test::CableDataOf;
using test::GeneratedFleet;
using yornsim::DomainTopology;
using yornsim::FleetSpec;

// EXPECT, because a function that returns a value cannot use ASSERT: a failure is recorded and the
// test goes on with empty data.
std::vector<AgentPortData> PortDataOf(const FleetSpec& fleet) {
  Result<std::vector<AgentPortData>> data = AgentsPortData(CableDataOf(fleet));
  EXPECT_TRUE(data) << data.error().message();
  return data.value_or(std::vector<AgentPortData>{});
}

std::string DotOf(const FleetSpec& fleet) {
  Result<std::string> text = CablingGraphAsDOT(PortDataOf(fleet));
  EXPECT_TRUE(text) << text.error().message();
  return text.value_or("");
}

// Two machines, no cables of the generator's.
FleetSpec TwoMachines() {
  // Two domains of one machine each, which the generator names d0-m0 and d1-m0.
  FleetSpec fleet = GeneratedFleet(2, 1);
  fleet.cables.clear();
  return fleet;
}

TEST(CablingDotTest, AGatewayCableIsOneEdgeWithOrangeLabelsAndKeepsBothMachinesOnOneRank) {
  FleetSpec fleet = TwoMachines();
  AddCable(fleet, "d0-m0", yorngrpc::OSFP_GW_LINK_1, "d1-m0", yorngrpc::OSFP_GW_LINK_2);
  // The full text pins the order too: edges, then subgraphs, then nodes, with attributes sorted by
  // name although the code gives labelangle first. Cage 1 of d0-m0 is the tail and cage 2 of d1-m0
  // the head.
  EXPECT_EQ(DotOf(fleet),
            "graph G {\n"
            "\t\"d0-m0\"--\"d1-m0\"[ fontsize=8, headlabel=<<font color=\"#ff6600\">2</font>>, labelangle=180, "
            "labeldistance=0.6, taillabel=<<font color=\"#ff6600\">1</font>> ];\n"
            "\tsubgraph \"d0-m0d1-m0\" {\n"
            "\trank=same; \"d0-m0\"; \"d1-m0\";\n"
            "\n"
            "}\n"
            ";\n"
            "\t\"d0-m0\" [ shape=box, style=filled, width=1.5 ];\n"
            "\t\"d1-m0\" [ shape=box, style=filled, width=1.5 ];\n"
            "\n"
            "}\n");
}

TEST(CablingDotTest, QcuLinkCablesAreBlueEdgesWithoutARank) {
  FleetSpec fleet = TwoMachines();
  // Cages 5 to 8 of d0-m0 go to cages 1 to 4 of d1-m0, so cage 1 makes an edge with tail label 5
  // and head label 1. The four cables join the same two nodes and must stay four edges.
  for (int cage = 1; cage <= 4; ++cage) AddCable(fleet, "d0-m0", cage + 4, "d1-m0", cage);
  const std::string text = DotOf(fleet);
  EXPECT_EQ(text.find("subgraph"), std::string::npos);
  for (int cage = 1; cage <= 4; ++cage) {
    EXPECT_NE(
        text.find(fmt::format("\t\"d0-m0\"--\"d1-m0\"[ fontsize=8, headlabel=<<font color=\"#0066cc\">{}</font>>, "
                              "labelangle=180, labeldistance=0.6, taillabel=<<font color=\"#0066cc\">{}</font>> ];\n",
                              cage, cage + 4)),
        std::string::npos)
        << text;
  }
}

TEST(CablingDotTest, GraphsWithoutCables) {
  EXPECT_EQ(CablingGraphAsDOT({}).value(), "graph G {\n\n}\n");
  // Agents whose cages are empty are nodes without edges; quotes in an
  // identifier are escaped.
  FleetSpec fleet = TwoMachines();
  fleet.machines[1].id = "rack \"7\"";
  EXPECT_EQ(DotOf(fleet),
            "graph G {\n"
            "\t\"d0-m0\" [ shape=box, style=filled, width=1.5 ];\n"
            "\t\"rack \\\"7\\\"\" [ shape=box, style=filled, width=1.5 ];\n"
            "\n"
            "}\n");
}

TEST(CablingDotTest, EscapedIdentifiersInEdgesAndRanks) {
  FleetSpec fleet = TwoMachines();
  fleet.machines[1].id = "b\"1";
  AddCable(fleet, "d0-m0", yorngrpc::OSFP_GW_LINK_1, "b\"1", yorngrpc::OSFP_GW_LINK_2);
  const std::string text = DotOf(fleet);
  // The edge starts at b"1 although AddCable named d0-m0 first: agents are met in the order of
  // their identifiers, and the end met first becomes the tail.
  EXPECT_NE(text.find("\t\"b\\\"1\"--\"d0-m0\"["), std::string::npos) << text;
  EXPECT_NE(text.find("\tsubgraph \"b\\\"1d0-m0\" {\n\trank=same; \"b\\\"1\"; \"d0-m0\";\n"), std::string::npos)
      << text;
}

TEST(CablingDotTest, CablesThatDoNotPairMakeNoEdge) {
  FleetSpec fleet = GeneratedFleet(3, 1);
  fleet.cables.clear();
  AddCable(fleet, "d0-m0", 1, "d1-m0", 5);
  // A copy that the test alters by index: 0, 1 and 2 are d0-m0, d1-m0 and d2-m0. One proper cable
  // joins the first two.
  auto data = PortDataOf(fleet);
  // Three cages reporting one record.
  data[2].ports[yorngrpc::OSFP_QCU_LINK_5] = data[0].ports.at(yorngrpc::OSFP_QCU_LINK_1);
  // Cage 1 of d0-m0 and cage 5 of both other machines now share a key. Which two belong together
  // cannot be told, so no pair is made, and that is not an error.
  AgentOSFPGraph shared;
  ASSERT_TRUE(shared.AddAllConnections(data, true));
  EXPECT_TRUE(shared.connections().empty());
  // A cage whose far end is missing.
  data[1].ports.erase(yorngrpc::OSFP_QCU_LINK_5);
  // With both far ends gone, cage 1 of d0-m0 is the only holder of its record.
  data[2].ports.erase(yorngrpc::OSFP_QCU_LINK_5);
  AgentOSFPGraph alone;
  ASSERT_TRUE(alone.AddAllConnections(data, true));
  EXPECT_TRUE(alone.connections().empty());
}

TEST(CablingDotTest, EveryConnectionOnceOrInBothDirections) {
  const auto data = PortDataOf(GeneratedFleet(2, 2, DomainTopology::kTorus));
  // Two domains with eight QCU-link cables each and four gateway cables make 20 connections, or 40
  // when each is also entered from its far end.
  for (const bool mirrored : {false, true}) {
    AgentOSFPGraph graph;
    graph.AddAllAgents(data);
    ASSERT_TRUE(graph.AddAllConnections(data, mirrored));
    // Eight QCU-link cables per domain pair of machines, four gateway cables.
    EXPECT_EQ(graph.connections().size(), (mirrored ? 2u : 1u) * (16 + 4)) << mirrored;
    // Found in both modes, because d0-m0 is met first and its cage is the key of the connection. A
    // lookup from d1-m0 would succeed only with mirroring.
    EXPECT_EQ(graph.ConnectionOf({AgentID("d0-m0"), yorngrpc::OSFP_GW_LINK_1}),
              (CablePort{AgentID("d1-m0"), yorngrpc::OSFP_GW_LINK_2}));
  }
}

TEST(CablingDotTest, APresentCableThatIsNotAUsableCopperCableFailsTheGraph) {
  struct Case {
    std::string type;
    std::string serial_number;
    std::string message;
  };
  // A type that is not recognised counts as undetermined, not as unsupported. The type is judged
  // before the serial number, so only the copper case gets as far as the empty one. All messages
  // name d0-m0, whose end is checked first.
  const Case kCases[] = {
      {"optical", "S1", "only copper cables are currently supported: d0-m0:1 [GW-Link]"},
      {"twisted pair", "S1", "cable type cannot be determined: d0-m0:1 [GW-Link]"},
      {"copper", "", "port verify failed: d0-m0:1 [GW-Link - serialnumber is empty]"},
  };
  for (const Case& c : kCases) {
    FleetSpec fleet = TwoMachines();
    AddCable(fleet, "d0-m0", yorngrpc::OSFP_GW_LINK_1, "d1-m0", yorngrpc::OSFP_GW_LINK_2);
    fleet.cables[0].record.type = c.type;
    fleet.cables[0].record.serial_number = c.serial_number;
    const Result<std::string> text = CablingGraphAsDOT(PortDataOf(fleet));
    ASSERT_FALSE(text) << c.type;
    EXPECT_EQ(text.error().message(), c.message);
  }
  // An empty cage is ignored whatever its record says.
  FleetSpec fleet = TwoMachines();
  auto data = PortDataOf(fleet);
  // Stored records are shared and const, so the test changes a copy and swaps the pointer. The
  // optical type would fail a present cable; here it must not even be looked at.
  auto absent = *data[0].ports.at(yorngrpc::OSFP_GW_LINK_1);
  absent.model.cable_type = fabric::CableType::CableTypeOptical;
  data[0].ports[yorngrpc::OSFP_GW_LINK_1] = std::make_shared<const fabric::OsfpPortCableDataJSON>(absent);
  EXPECT_TRUE(CablingGraphAsDOT(data));
}

TEST(CablingDotTest, PortDataRefusesRecordsItCannotPlace) {
  CableDataTable cables = CableDataOf(TwoMachines());
  // Each case spoils its own copy of the table, so one fault at a time decides the error.
  auto unknown = cables;
  unknown.at(AgentID("d1-m0"))[3].pretty_name = "ClusterPortX9";
  EXPECT_EQ(AgentsPortData(unknown).error().message(), "unknown port name ClusterPortX9");
  auto twice = cables;
  twice.at(AgentID("d1-m0"))[3].pretty_name = twice.at(AgentID("d1-m0"))[2].pretty_name;
  EXPECT_EQ(AgentsPortData(twice).error().message(), "duplicate port keys when parsing cable length response");
  // An error carried by a record comes back unchanged, before its port name is examined.
  auto failed = cables;
  failed.at(AgentID("d0-m0"))[0].error = Error("failed to parse bmc gjfp response");
  EXPECT_EQ(AgentsPortData(failed).error().message(), "failed to parse bmc gjfp response");
  // The stored records carry no cage names.
  const auto data = AgentsPortData(cables).value();
  EXPECT_TRUE(data[0].ports.at(yorngrpc::OSFP_QCU_LINK_1)->pretty_name.empty());
}

// Graphviz's dot reads every graph of the generated fleets.
TEST(CablingDotTest, DotReadsTheGraphsOfGeneratedFleets) {
  if (std::system("command -v dot >/dev/null 2>&1") != 0) {
    GTEST_SKIP() << "Graphviz's dot is missing (scripts/install-deps installs it)";
  }
  struct Case {
    int domains;
    int machines;
    DomainTopology topology;
  };
  const Case kCases[] = {{1, 1, DomainTopology::kTorus},
                         {2, 2, DomainTopology::kTorus},
                         {4, 3, DomainTopology::kMesh},
                         {1, 4, DomainTopology::kMesh},
                         {2, 1, DomainTopology::kMesh}};
  const test::TempFolder folder;
  for (const Case& c : kCases) {
    const std::string path = folder / "cabling.dot";
    // The temporary stream is closed at the end of this statement, so the file is complete when
    // dot opens it.
    std::ofstream(path) << DotOf(GeneratedFleet(c.domains, c.machines, c.topology));
    // The canon format makes dot parse the graph and write it back without laying it out, so the
    // exit status tells whether the syntax was accepted.
    EXPECT_EQ(std::system(("dot -Tcanon -o /dev/null " + path + " 2>&1").c_str()), 0) << c.domains << "x" << c.machines;
  }
}

}  // namespace
}  // namespace qavo::discovery
