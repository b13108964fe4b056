/*
 * Checks the gateway requests on small partitions assembled by PartitionOf and SegmentOf, without
 * a stored cluster. The tests cover how positions map to machines, where the packetized flag comes
 * from, how logical ids are computed and which inputs are refused. GetServiceConfigs is tested at
 * the end with the same helpers.
 */
#include "fabric/requests/gateway_config.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "fabric/requests/service_config.h"
#include "testing/model/fabric_testing.h"

namespace qavo::fabric {
namespace {

using fabric_testing::PartitionOf;
using fabric_testing::SegmentOf;
using ::testing::ElementsAre;
using ::testing::Pair;

// Agents(1, 2) gives "a1" and "a2".
std::vector<std::string> Agents(int first, int count) {
  std::vector<std::string> agents;
  for (int a = first; a < first + count; ++a) agents.push_back("a" + std::to_string(a));
  return agents;
}

TEST(GatewayConfigTest, OneRequestPerMachineOfASegment) {
  // Four machines with four QCUs each make 16 positions and so four gateways.
  const Partition sixteen = PartitionOf({SegmentOf(Agents(0, 4))});
  const auto requests = GetPartitionGatewayConfig(sixteen, Platform::QCUMP2, true);
  ASSERT_TRUE(requests) << requests.error().message();
  ASSERT_EQ(requests->size(), 4u);
  // Gateway g is the machine of position 4g; the profile's chain of 16
  // QCUs masters QCU 0 on gateway 2.
  EXPECT_TRUE(requests->at(AgentID("a2")).sync().sync().kep_native().gs2().has_sync_master_id());
  // The counterpart to gateway 2: settings shifted to a neighbouring machine would fail one of the
  // two checks.
  EXPECT_FALSE(requests->at(AgentID("a1")).sync().sync().kep_native().gs2().has_sync_master_id());
  for (const auto& [agent, request] : *requests) {
    EXPECT_FALSE(request.has_gw_link()) << agent.String();
    EXPECT_EQ(request.pb().qcus_size(), 4) << agent.String();
  }

  // Two QCUs are fewer than a machine holds, which exercises the minimum of one gateway.
  const Partition pair = PartitionOf({SegmentOf({"a0"}, 2)});
  const auto one = GetPartitionGatewayConfig(pair, Platform::QCUMP2, true);
  ASSERT_TRUE(one) << one.error().message();
  ASSERT_EQ(one->size(), 1u);
  EXPECT_EQ(one->at(AgentID("a0")).pb().qcus_size(), 4);  // all four bridges, also with two QCUs in use
}

TEST(GatewayConfigTest, PacketizedSyncIsTheCallersReading) {
  const Partition partition = PartitionOf({SegmentOf({"a0"})});
  // Both values are tried, so a flag merely left over from the copied sync settings would fail one
  // round.
  for (bool packetized : {true, false}) {
    const auto requests = GetPartitionGatewayConfig(partition, Platform::QCUMP2, packetized);
    ASSERT_TRUE(requests);
    EXPECT_EQ(requests->at(AgentID("a0")).sync().sync().packetized_sync(), packetized);
  }
}

TEST(GatewayConfigTest, LogicalIdsWrapAtSixteen) {
  const auto two = MakeGatewayPacketBridgeConfigs(0, 2, 8, GatewayRouting::DGWR);
  ASSERT_EQ(two.size(), 8u);
  // Gateway 2, QCU 3 is 4 * 2 + 3 = 11. The next two lines stand on either side of the wrap: 15 is
  // the last id, and 16 becomes 0.
  EXPECT_EQ(two.at(2).qcus().at(3).qcu_logical_id(), 11u);
  EXPECT_EQ(two.at(3).qcus().at(3).qcu_logical_id(), 15u);
  EXPECT_EQ(two.at(4).qcus().at(0).qcu_logical_id(), 0u);
  EXPECT_EQ(two.at(4).qcus().at(0).wired(), yorngrpc::GatewayPacketBridgeConfig::WIRED_TO_GW_LINK_TRUE);
  // With a single segment nothing is wired, and the ids stay 0 even for gateway 1, where the
  // formula would give 4 to 7.
  const auto one = MakeGatewayPacketBridgeConfigs(0, 1, 2, GatewayRouting::GWRING);
  for (const auto& [gateway, request] : one) {
    for (const auto& [hw, bridge] : request.qcus()) {
      EXPECT_EQ(bridge.wired(), yorngrpc::GatewayPacketBridgeConfig::WIRED_TO_GW_LINK_FALSE);
      EXPECT_EQ(bridge.qcu_logical_id(), 0u);
    }
  }
}

TEST(GatewayConfigTest, Refusals) {
  // The platform is checked before the sync configuration is built.
  Partition independent = PartitionOf({SegmentOf({"a0"})});
  // This sync type is refused by the sync configuration, so the same partition can fail in two
  // places and the message tells which check came first.
  independent.sync_type = ConfigTypeIndependentRails;
  EXPECT_EQ(GetPartitionGatewayConfig(independent, Platform::UNSUPPORTED, true).error().message(),
            "gateway configuration are only valid for QCUMs");
  EXPECT_EQ(GetPartitionGatewayConfig(independent, Platform::QCUMP2, true).error().message(),
            "sync configuration type not currently supported");
}

TEST(GatewayConfigTest, SegmentLargerThanTheProfilesShapeIsRefused) {
  // The KEP-native profile shapes every segment after the first (4 QCUs,
  // one gateway); the second segment's second machine has no settings.
  const Partition unequal = PartitionOf({SegmentOf({"a0"}), SegmentOf({"a1", "a2"})});
  const auto requests = GetPartitionGatewayConfig(unequal, Platform::QCUMP2, true);
  ASSERT_FALSE(requests);
  EXPECT_EQ(requests.error().message(), "no gateway sync configuration for gateway 1 of qculink segment 1");
}

TEST(ServiceConfigTest, PortsByAgentSegmentAfterSegment) {
  QcuLinkSegment first = SegmentOf({"a0", "a1"});
  QcuLinkSegment second = SegmentOf({"a1"}, 4);
  // Puts hardware ids 3, 1, 2, 0 at positions 0 to 3, so that sorting by hardware id would show in
  // the result.
  std::swap(second.qcus[0], second.qcus[3]);
  const auto configs = GetServiceConfigs(PartitionOf({first, second}));
  // Both ports are offset by the hardware id: QCU 3 gets 50055 and 7474.
  const auto service = [](std::uint32_t hw) { return ServiceConfig{hw, {50052 + hw, 7471 + hw}}; };
  // Agent a1 serves both segments and gets eight entries, those of the first segment before those
  // of the second, each in position order.
  EXPECT_THAT(configs, ElementsAre(Pair(AgentID("a0"), ElementsAre(service(0), service(1), service(2), service(3))),
                                   Pair(AgentID("a1"), ElementsAre(service(0), service(1), service(2), service(3),
                                                                   service(3), service(1), service(2), service(0)))));
  EXPECT_EQ(service(3).ports, (ServicePorts{50055, 7474}));
}

}  // namespace
}  // namespace qavo::fabric
