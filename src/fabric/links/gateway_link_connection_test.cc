/*
 * Checks where each link sits on each platform, how ports and connections print, and who shares a
 * layer-2 configuration. The lookup tests build ports without a configuration, because those
 * lookups read only the platform and the link id. The connection tests go through
 * MakeGatewayLinkConnectionWithDefaultL2Config, as its defaults and the sharing between copies are
 * part of what they check.
 */
#include "fabric/links/gateway_link_connection.h"

#include <gtest/gtest.h>

#include <string>

#include "yorn.pb.h"

namespace qavo::fabric {
namespace {

AgentDetails GatewayAgentDetails(const std::string& id, Platform platform) {
  return AgentDetails::New(AgentID(id), platform, {}, "").details;
}

TEST(GatewayLinkPortTest, ChassisNumberAndCageFollowThePlatform) {
  struct Case {
    Platform platform;
    std::string link;
    int chassis;
    yorngrpc::OSFPPort cage;
  };
  // QCUMP1 mirrors the other two platforms. The last row uses an id that the tables lack, which
  // gives 0 and OSFP_UNDEFINED instead of an error.
  const Case kCases[] = {
      {Platform::QCUMP1, "L0", 2, yorngrpc::OSFP_GW_LINK_2},  {Platform::QCUMP1, "L1", 1, yorngrpc::OSFP_GW_LINK_1},
      {Platform::QCUMP2, "L0", 1, yorngrpc::OSFP_GW_LINK_1},  {Platform::QCUMP2, "L1", 2, yorngrpc::OSFP_GW_LINK_2},
      {Platform::QCUMP2W, "L0", 1, yorngrpc::OSFP_GW_LINK_1}, {Platform::QCUMP2W, "L1", 2, yorngrpc::OSFP_GW_LINK_2},
      {Platform::QCUMP2, "L2", 0, yorngrpc::OSFP_UNDEFINED},
  };
  for (const Case& c : kCases) {
    const GatewayLinkPort port{GatewayAgentDetails("ag-07", c.platform), c.link, nullptr, true};
    EXPECT_EQ(port.PortChassisEnumID(), c.chassis) << String(c.platform) << " " << c.link;
    EXPECT_EQ(port.OsfpPortID(), c.cage) << String(c.platform) << " " << c.link;
  }
}

TEST(GatewayLinkPortTest, APlatformWithoutGatewayLinksFallsBackAndSaysSo) {
  const GatewayLinkPort port{GatewayAgentDetails("ag-07", Platform::UNSUPPORTED), "L1", nullptr, true};
  // Capturing has to start before the lookups that print. The message is expected twice because
  // each of the two lookups builds its own table.
  testing::internal::CaptureStderr();
  EXPECT_EQ(port.PortChassisEnumID(), 2);
  EXPECT_EQ(port.OsfpPortID(), yorngrpc::OSFP_GW_LINK_2);
  EXPECT_EQ(testing::internal::GetCapturedStderr(),
            "No GW Links in platform unsupported\nNo GW Links in platform unsupported\n");
}

TEST(GatewayLinkConnectionTest, TextsAndThePairLabelThatBothDirectionsShare) {
  // X uses L1 and Y uses L0, so the chassis numbers are 2 and 1 and a mix-up of the ends would
  // show in the texts.
  const GatewayLinkConnection link = MakeGatewayLinkConnectionWithDefaultL2Config(
      GatewayAgentDetails("ag-07", Platform::QCUMP2), "L1", GatewayAgentDetails("ag-08", Platform::QCUMP2), "L0", true);
  EXPECT_EQ(link.x.String(), "ag-07:2");
  EXPECT_EQ(link.String(), "ag-07:2 -- 1:ag-08");
  EXPECT_EQ(fmt::format("{}", link), "ag-07:2 -- 1:ag-08");
  // "ag-07:2" sorts before "ag-08:1" because the agent ids already differ, so the chassis numbers
  // play no part here.
  EXPECT_EQ(link.PairLabel(), "ag-07:2 - ag-08:1");
  // The same cable seen from its other end: the text turns round, the label must not.
  const GatewayLinkConnection reversed{link.y, link.x};
  EXPECT_EQ(reversed.String(), "ag-08:1 -- 2:ag-07");
  EXPECT_EQ(reversed.PairLabel(), link.PairLabel());
}

TEST(GatewayLinkConnectionTest, EachEndGetsItsOwnDefaultConfigurationSharedByCopies) {
  const GatewayLinkConnection link = MakeGatewayLinkConnectionWithDefaultL2Config(
      GatewayAgentDetails("a", Platform::QCUMP2), "L0", GatewayAgentDetails("b", Platform::QCUMP2), "L1", false);
  // The pointers are dereferenced below, so a null one has to end the test here.
  ASSERT_NE(link.x.l2_config, nullptr);
  ASSERT_NE(link.y.l2_config, nullptr);
  // Compares the pointers, not the contents: the two messages hold equal defaults but must be
  // separate objects.
  EXPECT_NE(link.x.l2_config, link.y.l2_config);
  EXPECT_EQ(link.x.l2_config->vlan_id(), kDefaultVLANID);
  EXPECT_EQ(link.y.l2_config->local_mac_lower(), 0u);
  EXPECT_FALSE(link.x.packetized_sync);

  const GatewayLinkConnection copy = link;  // NOLINT(performance-unnecessary-copy-initialization): under test
  // Compiles on a const copy because constness does not reach through the shared_ptr. Reading the
  // 7 back through the original proves that both hold the same message.
  copy.x.l2_config->set_local_mac_lower(7);
  EXPECT_EQ(link.x.l2_config->local_mac_lower(), 7u);
}

}  // namespace
}  // namespace qavo::fabric
