/*
 * Checks the fleet file in both directions. Generated fleets are written and read back for
 * equality, small hand-written documents show how addresses and defaults are handled, and a table
 * of faulty documents pins the error text of each refusal. Most tests go through ParseFleetFile on
 * text in memory, so no fixture files are needed; the last one calls ReadFleetFile with a path
 * that cannot be opened.
 */
#include "yorn-sim/fleet/fleet_file.h"

#include <gtest/gtest.h>

#include "yorn-sim/fleet/generator.h"

namespace qavo::yornsim {
namespace {

// The comparison covers every member of the spec, so it catches a field that the writer or a
// reader drops, provided the generator gives that field something other than its default. The two
// rounds differ in platform and in gateway topology.
TEST(FleetFileTest, GeneratedFleetsReadBackUnchanged) {
  for (int platform : {yorngrpc::PT_QCUM_P1, yorngrpc::PT_QCUM_P2W}) {
    GeneratorOptions options;
    options.domains = 2;
    options.machines_per_domain = 3;
    options.platform = platform;
    options.topology = DomainTopology::kTorus;
    options.gateway_topology = platform == yorngrpc::PT_QCUM_P1 ? GatewayTopology::kSwitched : GatewayTopology::kLooped;
    FleetSpec fleet = GenerateFleet(options);
    auto read = ParseFleetFile(FleetFileText(fleet));
    // Stops the test before a failed result is dereferenced.
    ASSERT_TRUE(read) << read.error().message();
    EXPECT_EQ(*read, fleet);
  }
}

// Covers a short address and an empty one; the upper limit is tested by the 21-byte address among
// the refusals below. The digits 5A go in as upper case and must come out as 5a, so the text of an
// address may change over a round trip while its bytes do not.
TEST(FleetFileTest, MacAddressesHaveAnyNumberOfBytesUpToTwenty) {
  auto fleet = ParseFleetFile(R"({"machines": [{"id": "m0", "nics": [{"name": "eth0", "mac": "02:5A:ff"},
                                                                      {"name": "eth1", "mac": ""}]}]})");
  ASSERT_TRUE(fleet) << fleet.error().message();
  EXPECT_EQ(fleet->machines[0].nics[0].mac, (MacAddress{0x02, 0x5a, 0xff}));
  EXPECT_TRUE(fleet->machines[0].nics[1].mac.empty());
  EXPECT_NE(FleetFileText(*fleet).find(R"("mac": "02:5a:ff")"), std::string::npos);
}

// The document gives only the required "id" and "hw_id" and a platform number without a name. The
// expected values are the member initialisers of MachineSpec and QcuSpec, so changing a default
// there means changing it here.
TEST(FleetFileTest, MissingMembersTakeTheirDefaults) {
  auto fleet = ParseFleetFile(R"({"machines": [{"id": "m0", "platform": 9, "qcus": [{"hw_id": 2}]}]})");
  ASSERT_TRUE(fleet) << fleet.error().message();
  ASSERT_EQ(fleet->machines.size(), 1U);
  const MachineSpec& machine = fleet->machines[0];
  EXPECT_EQ(machine.platform, 9);
  EXPECT_EQ(machine.port, 0);
  EXPECT_EQ(machine.reset_stages, 2U);
  EXPECT_TRUE(machine.qcus[0].online);
  EXPECT_TRUE(fleet->cables.empty());
  // An undeclared platform is written back as its number.
  EXPECT_NE(FleetFileText(*fleet).find(R"("platform": 9)"), std::string::npos);
}

// The refusals come from different stages, which the expected text shows: a path such as
// "fleet.machines[0].port" comes from the readers, "machine m0:" or "cable 0:" from Validate, and
// "[json.exception.parse_error" from the JSON parser. A check moved from one stage to another
// therefore changes the message and fails its case.
TEST(FleetFileTest, RefusesWhatTheFleetCannotUse) {
  struct Case {
    const char* document;
    // A fragment to be found anywhere in the message, so prefixes added on the way out need not be
    // repeated.
    const char* error;
  };
  // Limits are probed just past their edge where that is practical, such as 86400001 ms against a
  // maximum of 86400000. The document with the byte 0xff is an ordinary literal because a raw one
  // would hold the characters of the escape instead of the byte. The "fibre" cable has no ends at
  // all, which also shows that the kind is checked before them.
  const Case kCases[] = {
      {R"({"machines": [{"id": "m0", "colour": "red"}]})", "fleet.machines[0]: unknown key colour"},
      {R"({"machines": [{"id": "m0", "port": "50051"}]})", "fleet.machines[0].port: is not an integer"},
      {R"({"machines": [{"id": "m0", "port": 70000}]})", "machine m0: port 70000 is out of range"},
      {R"({"machines": [{"id": "m0", "qcus": [{"hw_id": -1}]}]})", "fleet.machines[0].qcus[0].hw_id: is out of range"},
      {R"({"machines": [{"id": "m0", "platform": "qcum-p3"}]})", "qcum-p3 is not a known name"},
      {R"({"machines": [{"id": "m0", "nics": [{"name": "eth0", "mac": "02:0"}]}]})", "is not a MAC address"},
      {R"({"machines": [{"id": "m0", "nics": [{"name": "eth0", "mac": "02:00:"}]}]})", "is not a MAC address"},
      {R"({"machines": [{"id": "m0", "nics": [{"name": "eth0", "mac": "0x:00"}]}]})", "is not a MAC address"},
      {R"({"machines": [{"id": "m0", "nics": [{"name": "eth0",
          "mac": "00:01:02:03:04:05:06:07:08:09:0a:0b:0c:0d:0e:0f:10:11:12:13:14"}]}]})",
       "is not a MAC address"},
      {R"({"machines": [{"id": "m0", "port": -1}]})", "machine m0: port -1 is out of range"},
      {R"({"machines": [{"id": "m0", "clock_offset_seconds": 9223372036854775807}]})",
       "machine m0: clock offset 9223372036854775807 s is more than 3155760000 s"},
      {R"({"machines": [{"id": "m0", "reset_stages": 0}]})", "machine m0: a reset takes at least one stage"},
      {R"({"machines": [{"id": "m0", "traffic_delay_ms": 86400001}]})",
       "machine m0: traffic delay 86400001 ms is more than 86400000 ms"},
      {R"({"machines": [{"id": "d0/m0"}]})", R"(machine id "d0/m0" cannot be named in a route)"},
      {R"({"machines": [{"id": ".."}]})", R"(machine id ".." cannot be named in a route)"},
      {"{\"machines\": [{\"id\": \"m\xff\"}]}", "fleet file: the document is not valid UTF-8"},
      {R"({"machines": [{"id": "m0"}, {"id": "m0"}]})", "machine m0 is listed twice"},
      {R"({"machines": [{"id": "m0", "qcus": [{"hw_id": 1}, {"hw_id": 1}]}]})", "QCU 1 is listed twice"},
      {R"({"machines": [{"port": 1}]})", "fleet.machines[0]: has no id"},
      {R"({"machines": [{"id": "m0"}], "cables": [{"kind": "qcu_link", "a": {"machine": "m0", "port": 5},
          "b": {"machine": "m1", "port": 1}}]})",
       "cable 0: unknown machine m1"},
      {R"({"machines": [{"id": "m0"}, {"id": "m1"}], "cables": [{"kind": "gateway", "a": {"machine": "m0",
          "port": 5}, "b": {"machine": "m1", "port": 10}}]})",
       "cable 0: port 5 of machine m0 cannot take this kind of cable"},
      {R"({"machines": [{"id": "m0"}, {"id": "m1"}], "cables": [
          {"kind": "qcu_link", "a": {"machine": "m0", "port": 5}, "b": {"machine": "m1", "port": 1}},
          {"kind": "qcu_link", "a": {"machine": "m0", "port": 5}, "b": {"machine": "m1", "port": 2}}]})",
       "cable 1: port 5 of machine m0 has a cable already"},
      {R"({"machines": [{"id": "m0"}], "cables": [{"kind": "sync", "a": {"machine": "m0", "port": "N9"},
          "b": {"machine": "m0", "port": "S0"}}]})",
       "N9 is not a sync port"},
      {R"({"machines": [{"id": "m0"}], "cables": [{"kind": "fibre"}]})", "fibre is not a cable kind"},
      {R"({"machines": [{"id": "m0"}], "cables": [{"kind": "switch", "a": {"machine": "m0", "port": 9},
          "b": {"machine": "m0", "port": 10}}]})",
       "fleet.cables[0].b: a switch cable has only the end a"},
      {R"({"machines": [{"id": "m0"}], "cables": [{"kind": "switch", "a": {"machine": "m0", "port": 8}}]})",
       "cable 0: port 8 of machine m0 cannot take this kind of cable"},
      {R"({"machines": [)", "fleet file: [json.exception.parse_error"},
  };
  for (const Case& c : kCases) {
    auto fleet = ParseFleetFile(c.document);
    // A document that is wrongly accepted ends the test, as there is no error to look at; a
    // message that differs is only recorded and the later cases still run.
    ASSERT_FALSE(fleet) << c.document;
    EXPECT_NE(fleet.error().message().find(c.error), std::string::npos) << fleet.error().message();
  }
}

// The path has to be in the message because the failure to open comes before any text is parsed.
TEST(FleetFileTest, ReadingAMissingFileNamesIt) {
  auto fleet = ReadFleetFile("/nonexistent/fleet.json");
  ASSERT_FALSE(fleet);
  EXPECT_NE(fleet.error().message().find("/nonexistent/fleet.json"), std::string::npos);
}

}  // namespace
}  // namespace qavo::yornsim
