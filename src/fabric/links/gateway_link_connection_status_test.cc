/*
 * Checks when a link end counts as up and how a connection prints its ends and their states. A
 * helper builds each end from an agent, a platform, a link id and a reported status. The platform
 * matters only for the text, where it decides the chassis number.
 */
#include "fabric/links/gateway_link_connection_status.h"

#include <gtest/gtest.h>

#include <string>

namespace qavo::fabric {
namespace {

using ReadyState = yorngrpc::GatewayLinkStatus::GatewayLinkReadyState;

GatewayLinkPortStatus End(const std::string& agent, Platform platform, const std::string& link, ReadyState ready,
                          std::uint32_t fail_count) {
  // The layer-2 configuration stays null because neither the state nor the text reads it. The
  // status starts empty and is filled in below.
  GatewayLinkPortStatus end{{AgentDetails::New(AgentID(agent), platform, {}, "").details, link, nullptr, true}, {}};
  end.status.set_ready(ready);
  end.status.set_link_fail_count(fail_count);
  return end;
}

TEST(GatewayLinkConnectionStatusTest, AnEndIsUpOnlyWhenReadyAndFailedLessThanTwice) {
  struct Case {
    ReadyState ready;
    std::uint32_t fail_count;
    bool up;
  };
  // The first three rows surround the limit: 0 and 1 failures are up, 2 is down. The last two have
  // no failures, so the ready state alone decides them.
  const Case kCases[] = {
      {yorngrpc::GatewayLinkStatus::GW_LINK_READY_STATE_UP, 0, true},
      {yorngrpc::GatewayLinkStatus::GW_LINK_READY_STATE_UP, 1, true},
      {yorngrpc::GatewayLinkStatus::GW_LINK_READY_STATE_UP, 2, false},
      {yorngrpc::GatewayLinkStatus::GW_LINK_READY_STATE_DOWN, 0, false},
      {yorngrpc::GatewayLinkStatus::GW_LINK_READY_STATE_UNDEFINED, 0, false},
  };
  for (const Case& c : kCases) {
    EXPECT_EQ(End("a", Platform::QCUMP2, "L0", c.ready, c.fail_count).Up(), c.up)
        << static_cast<int>(c.ready) << " " << c.fail_count;
  }
}

TEST(GatewayLinkConnectionStatusTest, TextShowsEachEndWithItsChassisNumberAndState) {
  const GatewayLinkConnectionStatus both_up{
      End("ag-07", Platform::QCUMP2, "L0", yorngrpc::GatewayLinkStatus::GW_LINK_READY_STATE_UP, 0),
      End("ag-08", Platform::QCUMP2, "L1", yorngrpc::GatewayLinkStatus::GW_LINK_READY_STATE_UP, 1)};
  // Y has failed once, which is still below the limit.
  EXPECT_TRUE(both_up.Up());
  EXPECT_EQ(both_up.String(), "(up) ag-07:1 -- 2:ag-08 (up)");

  // QCUMP1 has its links the other way round; a second failure downs Y.
  const GatewayLinkConnectionStatus y_failed_twice{
      End("ag-07", Platform::QCUMP1, "L0", yorngrpc::GatewayLinkStatus::GW_LINK_READY_STATE_UP, 0),
      End("ag-08", Platform::QCUMP1, "L1", yorngrpc::GatewayLinkStatus::GW_LINK_READY_STATE_UP, 2)};
  // X is up, so this shows that one end is enough to take the connection down.
  EXPECT_FALSE(y_failed_twice.Up());
  // Goes through the fmt formatter, which must give the same text as String().
  EXPECT_EQ(fmt::format("{}", y_failed_twice), "(up) ag-07:2 -- 1:ag-08 (down)");
}

}  // namespace
}  // namespace qavo::fabric
