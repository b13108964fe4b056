/*
 * Runs the cable check against a simulated pair of machines and judges it by its verdict and by
 * the override requests the fleet received. The check sends one override per direction of each
 * pattern, so the number of requests shows at which step it stopped. Start brings up the fleet,
 * switches both gateways to override mode and empties the journal; port faults are set after it,
 * on the running fleet. The last test separates errors, which carry a message, from cables that
 * merely fail.
 */
#include "clustertest/checks/sync_links.h"

#include <gmock/gmock.h>
#include <grpcpp/support/status.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "testing/fleet/fleet_core_testing.h"

namespace qavo {
namespace {

using test::Machine;
using ::testing::ElementsAre;

// Two machines of one domain: d0-m0's N0 and N1 cabled to d0-m1's S0 and
// S1, both gateways in OVERRIDE sync mode.
class SyncLinksTest : public test::FleetCoreTest {
 protected:
  // Can be called several times in one test, as the table of faulty cables does to begin each case
  // with a newly started fleet. The cables are changed in the spec, and so before StartFleet.
  void Start(bool crossed = false) {
    yornsim::GeneratorOptions options;
    options.machines_per_domain = 2;
    yornsim::FleetSpec spec = yornsim::GenerateFleet(options);
    if (crossed) {
      for (yornsim::CableSpec& cable : spec.cables) {
        if (cable.kind != yornsim::CableKind::kSync) continue;
        // Exchanges the two south ports, so that N0 leads to S1 and N1 to S0.
        cable.b.port = cable.b.port == yorngrpc::S0 ? yorngrpc::S1 : yorngrpc::S0;
      }
    }
    StartFleet(spec);
    for (int i = 0; i < 2; ++i) {
      ASSERT_TRUE(core_->GetAgentByID(AgentID(Machine(i))).value()->SetGatewayOverrideMode(ctx_, true).has_value());
    }
    // Drops the requests of the set-up itself, so that the tests count only what the check sends.
    fleet_->journal().Clear();
  }

  // North of d0-m0 to south of d0-m1, as the cluster expects the cable.
  static fabric::SyncLink NorthSouth(yorngrpc::GatewaySyncPortId north, yorngrpc::GatewaySyncPortId south) {
    // d0-m0 is the link's X end, so each pattern is driven north to south first. The request
    // counts expected below depend on this order.
    return {{AgentID(Machine(0)), north}, {AgentID(Machine(1)), south}};
  }

  void SetSyncPortFault(int machine, const std::string& port, yornsim::SyncBitBehaviour behaviour, int bit,
                        bool value = false) {
    yornsim::SyncPortFault fault;
    fault.behaviour = behaviour;
    fault.bit = bit;
    fault.value = value;
    ASSERT_TRUE(yornsim::SetSyncPortFault(fleet_->model(), Machine(machine), port, fault).has_value());
  }

  const Context ctx_ = Context::Background();
};

TEST_F(SyncLinksTest, AGoodCablePassesEveryPatternBothWays) {
  Start();
  EXPECT_EQ(TestLinkOK(ctx_, *core_, NorthSouth(yorngrpc::N0, yorngrpc::S0)), true);
  EXPECT_EQ(TestLinkOK(ctx_, *core_, NorthSouth(yorngrpc::N1, yorngrpc::S1)), true);
  const std::vector<std::string> overrides = RequestsOf("GatewayService/OverrideSync");
  // Two cables times four patterns times two directions.
  ASSERT_EQ(overrides.size(), 16u);
  // Bits that are false do not appear in the JSON, so an empty `out` is the pattern (0, 0).
  // Written as (bit0, bit1), the order is (0, 0), (0, 1), (1, 0), (1, 1), each sent by d0-m0 and
  // then by d0-m1.
  EXPECT_THAT(
      std::vector(overrides.begin(), overrides.begin() + 8),
      ElementsAre(R"(d0-m0 {"ports":{"N0":{"out":{}}}})", R"(d0-m1 {"ports":{"S0":{"out":{}}}})",
                  R"(d0-m0 {"ports":{"N0":{"out":{"bit1":true}}}})", R"(d0-m1 {"ports":{"S0":{"out":{"bit1":true}}}})",
                  R"(d0-m0 {"ports":{"N0":{"out":{"bit0":true}}}})", R"(d0-m1 {"ports":{"S0":{"out":{"bit0":true}}}})",
                  R"(d0-m0 {"ports":{"N0":{"out":{"bit0":true,"bit1":true}}}})",
                  R"(d0-m1 {"ports":{"S0":{"out":{"bit0":true,"bit1":true}}}})"));
}

TEST_F(SyncLinksTest, FaultyCablesFailAtTheirFirstWrongPattern) {
  struct Case {
    std::string name;
    bool crossed;
    int machine;  // with a misreading port, or -1
    std::string port;
    yornsim::SyncBitBehaviour behaviour;
    int bit;
    bool value;
    std::size_t overrides;  // how many patterns were driven before the test ended
  };
  // An odd count means the failure came on the way from d0-m0 to d0-m1, an even one on the way
  // back. A count of 3 is two overrides for the first pattern plus the outward one of the second;
  // 2 is the return of the first pattern, and 1 its outward trip.
  const Case kCases[] = {
      // S0 reads N1, whose outputs sit at (0, 0): only the first pattern
      // gets through.
      {"crossed", true, -1, "", yornsim::SyncBitBehaviour::kNormal, 0, false, 3},
      // The second pattern drives bit 1, which S0 never sees.
      {"stuck at the far end", false, 1, "S0", yornsim::SyncBitBehaviour::kStuck, 1, false, 3},
      // N0 reads bit 0 inverted: the first pattern fails on its way back.
      {"inverted at the near end", false, 0, "N0", yornsim::SyncBitBehaviour::kInverted, 0, false, 2},
      // S0 reads bit 1 inverted: the first pattern fails on its way there.
      {"inverted at the far end", false, 1, "S0", yornsim::SyncBitBehaviour::kInverted, 1, false, 1},
  };
  for (const Case& c : kCases) {
    Start(c.crossed);
    // The fault has to follow Start, which brings up the fleet it is set on.
    if (c.machine >= 0) SetSyncPortFault(c.machine, c.port, c.behaviour, c.bit, c.value);
    const fabric::SyncLink link = NorthSouth(yorngrpc::N0, yorngrpc::S0);
    EXPECT_EQ(TestLinkOK(ctx_, *core_, link), false) << c.name;
    EXPECT_EQ(RequestsOf("GatewayService/OverrideSync").size(), c.overrides) << c.name;
    // Ports are printed as their enum numbers, not their names: 6 is N0 and 2 is S0.
    EXPECT_EQ(link.String(), "d0-m0:6 -- 2:d0-m1");
  }
}

TEST_F(SyncLinksTest, APatternThatFailsOnItsWayBackFailsTheLink) {
  Start();
  SetSyncPortFault(0, "N0", yornsim::SyncBitBehaviour::kStuck, 0, false);
  const fabric::SyncLink link = NorthSouth(yorngrpc::N0, yorngrpc::S0);
  // Bit 0 is false in this pattern, so an N0 stuck at false still reads it correctly.
  EXPECT_EQ(TestLinkWithPattern(ctx_, *core_, link, {false, true}), true);
  // S0 reads bit 0 as true, but on the way back N0 reads it as false.
  EXPECT_EQ(TestLinkWithPattern(ctx_, *core_, link, {true, false}), false);
  // Both calls drive both directions, the second failing only on its return, which makes 2 + 2
  // overrides.
  EXPECT_EQ(RequestsOf("GatewayService/OverrideSync").size(), 4u);
}

TEST_F(SyncLinksTest, ErrorsAreReturnedNotCountedAsFailures) {
  Start();
  const fabric::SyncLink link = NorthSouth(yorngrpc::N0, yorngrpc::S0);

  // The fault sits on d0-m1 because the first read of the check is made there, at S0. The override
  // on d0-m0 before it still succeeds.
  yornsim::FaultRule rule;
  rule.machine = Machine(1);
  rule.method = "GatewayService/State";
  rule.shape.omit = {"sync.ports"};
  ASSERT_TRUE(fleet_->SetFault(rule).has_value());
  EXPECT_EQ(TestLinkOK(ctx_, *core_, link).error().message(), "could not find sync port ID S0 in gateway status");
  ASSERT_TRUE(fleet_->RemoveFault(Machine(1), "GatewayService/State").has_value());

  // An empty configure request takes d0-m0 out of override mode. It is the first machine to be
  // driven, so the check ends at its first override.
  ASSERT_TRUE(core_->GetAgentByID(AgentID(Machine(0)))
                  .value()
                  ->GatewayConfigureSync(ctx_, yorngrpc::GatewayConfigureSyncRequest())
                  .has_value());
  const Result<bool> outside_override = TestLinkOK(ctx_, *core_, link);
  ASSERT_FALSE(outside_override.has_value());
  EXPECT_EQ(outside_override.error().message(),
            "(Agent d0-m0: override_sync_ports: you can only override sync ports in sync OVERRIDE mode)");

  // The unknown agent is placed at the X end, the first to be looked up. The lookup error arrives
  // although d0-m0 is still outside override mode, as that machine is not part of this link.
  const fabric::SyncLink unknown{{AgentID("ghost"), yorngrpc::N0}, link.y};
  EXPECT_EQ(TestLinkOK(ctx_, *core_, unknown).error().message(), "agent \"ghost\" is unknown");
}

}  // namespace
}  // namespace qavo
