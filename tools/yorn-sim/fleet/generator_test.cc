/*
 * Checks generated fleets as plain data, without starting a machine. Most tests turn the cables of
 * one kind into short texts and compare these, or their number, with what the requested shape
 * calls for. The others look at the records that switch cables report and at the fields of the
 * machines for each platform. Options that a test doesn't set keep their defaults, such as one
 * domain, a mesh and a looped gateway.
 */
#include "yorn-sim/fleet/generator.h"

#include <algorithm>
#include <map>

#include <gtest/gtest.h>

#include "yorn-sim/model/hardware_tables.h"
#include "yorn.pb.h"

namespace qavo::yornsim {
namespace {

// Gives "d0-m0:5-d0-m1:1" for a QCU-link cable and "d0-m0:N0-d0-m1:S0" for a sync cable, whose
// ports are known by name. A switch cable has no machine at its far end, so `b` is left out and
// the text ends in "-switch".
std::string CableText(const CableSpec& cable) {
  auto port = [&](int p) { return cable.kind == CableKind::kSync ? std::string(SyncPortName(p)) : std::to_string(p); };
  if (cable.kind == CableKind::kSwitch) return cable.a.machine + ":" + port(cable.a.port) + "-switch";
  return cable.a.machine + ":" + port(cable.a.port) + "-" + cable.b.machine + ":" + port(cable.b.port);
}

// Keeps the order of the fleet's list. Comparing with a literal list therefore also pins the order
// in which the generator lays its cables.
std::vector<std::string> CablesOfKind(const FleetSpec& fleet, CableKind kind) {
  std::vector<std::string> texts;
  for (const CableSpec& cable : fleet.cables) {
    if (cable.kind == kind) texts.push_back(CableText(cable));
  }
  return texts;
}

TEST(GeneratorTest, CablesTwoLoopedMeshDomainsTheWayAClusterExpects) {
  GeneratorOptions options;
  options.domains = 2;
  options.machines_per_domain = 2;
  FleetSpec fleet = GenerateFleet(options);
  ASSERT_TRUE(Validate(fleet));
  EXPECT_EQ(CablesOfKind(fleet, CableKind::kQcuLink),
            (std::vector<std::string>{"d0-m0:5-d0-m1:1", "d0-m0:6-d0-m1:2", "d0-m0:7-d0-m1:3", "d0-m0:8-d0-m1:4",
                                      "d1-m0:5-d1-m1:1", "d1-m0:6-d1-m1:2", "d1-m0:7-d1-m1:3", "d1-m0:8-d1-m1:4"}));
  // With two domains the loop gives each pair of machines two cables, one in each direction. The
  // last two entries are those that wrap from d1 to d0.
  EXPECT_EQ(CablesOfKind(fleet, CableKind::kGateway),
            (std::vector<std::string>{"d0-m0:9-d1-m0:10", "d0-m1:9-d1-m1:10", "d1-m0:9-d0-m0:10", "d1-m1:9-d0-m1:10"}));
  // The cables inside the domains come first, then those between them. None leads from d1 back to
  // d0, although the gateway chain is looped.
  EXPECT_EQ(
      CablesOfKind(fleet, CableKind::kSync),
      (std::vector<std::string>{"d0-m0:N0-d0-m1:S0", "d0-m0:N1-d0-m1:S1", "d1-m0:N0-d1-m1:S0", "d1-m0:N1-d1-m1:S1",
                                "d0-m0:E0-d1-m0:W0", "d0-m0:E1-d1-m0:W1", "d0-m1:E0-d1-m1:W0", "d0-m1:E1-d1-m1:W1"}));
}

TEST(GeneratorTest, CableCountsFollowTheShape) {
  struct Case {
    int domains;
    int machines;
    DomainTopology topology;
    GatewayTopology gateway;
    size_t qcu_link;
    size_t gateway_cables;
    size_t switch_cables;
    size_t sync;
  };
  // A link between neighbours has 4 QCU-link and 2 sync cables. Two torus domains of 4 machines
  // have 8 such links: 32 and 16 cables, plus 2 sync cables for each of the 4 machine pairs
  // between the domains, which is 8. Three mesh domains of 4 have 9 links, so 36 and 18, plus 2
  // gaps x 4 pairs x 2 = 16 sync cables. Their 12 machines put 24 gateway cages on the switch.
  const Case kCases[] = {
      {1, 1, DomainTopology::kMesh, GatewayTopology::kSwitched, 0, 0, 2, 0},
      // A torus of one machine and a loop of one domain are cabled to
      // themselves.
      {1, 1, DomainTopology::kTorus, GatewayTopology::kLooped, 4, 1, 0, 2},
      {2, 4, DomainTopology::kTorus, GatewayTopology::kLooped, 32, 8, 0, 16 + 8},
      {3, 4, DomainTopology::kMesh, GatewayTopology::kSwitched, 36, 0, 24, 18 + 16},
  };
  for (const Case& c : kCases) {
    GeneratorOptions options;
    options.domains = c.domains;
    options.machines_per_domain = c.machines;
    options.topology = c.topology;
    options.gateway_topology = c.gateway;
    FleetSpec fleet = GenerateFleet(options);
    // All cases share the same assertion lines, so the trace is what tells which shape failed.
    SCOPED_TRACE(testing::Message() << c.domains << "x" << c.machines);
    EXPECT_TRUE(Validate(fleet));
    EXPECT_EQ(fleet.machines.size(), static_cast<size_t>(c.domains * c.machines));
    EXPECT_EQ(CablesOfKind(fleet, CableKind::kQcuLink).size(), c.qcu_link);
    EXPECT_EQ(CablesOfKind(fleet, CableKind::kGateway).size(), c.gateway_cables);
    EXPECT_EQ(CablesOfKind(fleet, CableKind::kSwitch).size(), c.switch_cables);
    EXPECT_EQ(CablesOfKind(fleet, CableKind::kSync).size(), c.sync);
  }
}

TEST(GeneratorTest, SwitchedFleetPutsEveryGatewayCageOnTheSwitch) {
  GeneratorOptions options;
  options.domains = 3;
  options.gateway_topology = GatewayTopology::kSwitched;
  FleetSpec fleet = GenerateFleet(options);
  // Keyed by machine and cage, so a cage listed twice would count once. Three domains of one
  // machine with two gateway cages each must give six keys, which shows that no cage is left out.
  std::map<std::string, std::string> serial_of_cage;
  for (const CableSpec& cable : fleet.cables) {
    if (cable.kind != CableKind::kSwitch) continue;
    serial_of_cage[cable.a.machine + ":" + std::to_string(cable.a.port)] = cable.record.serial_number;
  }
  ASSERT_EQ(serial_of_cage.size(), 6U);
  // The cages a cluster expects cabled to each other report one record; the
  // ends of the chain have records of their own.
  EXPECT_EQ(serial_of_cage["d0-m0:9"], serial_of_cage["d1-m0:10"]);
  EXPECT_EQ(serial_of_cage["d1-m0:9"], serial_of_cage["d2-m0:10"]);
  EXPECT_NE(serial_of_cage["d2-m0:9"], serial_of_cage["d0-m0:10"]);
  // Both are cage 9 but belong to different pairs, so a single record shared by the whole switch
  // would fail here.
  EXPECT_NE(serial_of_cage["d0-m0:9"], serial_of_cage["d1-m0:9"]);
}

TEST(GeneratorTest, TorusClosesEachDomainFromItsLastMachineToItsFirst) {
  GeneratorOptions options;
  options.machines_per_domain = 3;
  options.topology = DomainTopology::kTorus;
  std::vector<std::string> cables = CablesOfKind(GenerateFleet(options), CableKind::kQcuLink);
  // The last of three machines is d0-m2. The first and the last of its four closing cables are
  // looked up, which also shows that the cages are paired in ascending order.
  EXPECT_NE(std::find(cables.begin(), cables.end(), "d0-m2:5-d0-m0:1"), cables.end());
  EXPECT_NE(std::find(cables.begin(), cables.end(), "d0-m2:8-d0-m0:4"), cables.end());
}

// The attributes are compared as whole maps, so P1 must have none at all. P2W differs from P2 in
// its power profile but shares its architecture id.
TEST(GeneratorTest, MachinesDescribeThemselvesAsTheirPlatformExpects) {
  struct Case {
    int platform;
    std::map<std::string, std::string> attributes;
    int arch_id;
  };
  const Case kCases[] = {
      {yorngrpc::PT_QCUM_P1, {}, 1},
      {yorngrpc::PT_QCUM_P2, {{"power_profile", "default"}}, 2},
      {yorngrpc::PT_QCUM_P2W, {{"power_profile", "turbo"}}, 2},
  };
  for (const Case& c : kCases) {
    GeneratorOptions options;
    options.platform = c.platform;
    options.machines_per_domain = 2;
    FleetSpec fleet = GenerateFleet(options);
    // The second machine is examined so that its MAC address and zrda id can be compared with
    // those of the first. Values that ignored the machine's index would be equal.
    const MachineSpec& machine = fleet.machines[1];
    EXPECT_EQ(machine.platform, c.platform);
    EXPECT_EQ(machine.platform_attributes, c.attributes);
    // Fatal, because qcus[3] is read next.
    ASSERT_EQ(machine.qcus.size(), kQcusPerMachine);
    EXPECT_EQ(machine.qcus[3].arch_id, c.arch_id);
    EXPECT_EQ(machine.qcus[3].attributes.at("qcu error state"), "no errors");
    EXPECT_NE(fleet.machines[0].nics[0].mac, machine.nics[0].mac);
    EXPECT_NE(fleet.machines[0].qcus[0].zrda_id, machine.qcus[0].zrda_id);
  }
}

}  // namespace
}  // namespace qavo::yornsim
