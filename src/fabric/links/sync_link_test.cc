/*
 * Checks that sync link texts carry chassis numbers, not port names, and mirror the Y end.
 */
#include "fabric/links/sync_link.h"

#include <gtest/gtest.h>

#include "yorn.pb.h"

namespace qavo::fabric {
namespace {

TEST(SyncLinkTest, TextsUseTheChassisNumbers) {
  const SyncLink link{{AgentID("ag-07"), yorngrpc::S0}, {AgentID("ag-08"), yorngrpc::N0}};
  EXPECT_EQ(link.String(), "ag-07:2 -- 6:ag-08");
  // Formatting the link directly goes through the fmt formatter, which must give the same text as
  // String.
  EXPECT_EQ(fmt::format("{}", link), "ag-07:2 -- 6:ag-08");
  EXPECT_EQ(link.y.String(), "ag-08:6");
  EXPECT_EQ(link.x.PortName(), "S0");

  const SyncLink east_west{{AgentID("a"), yorngrpc::W0}, {AgentID("b"), yorngrpc::E0}};
  EXPECT_EQ(east_west.String(), "a:1 -- 4:b");
  // An id outside the table must still print, with chassis number 0.
  const SyncLinkPort undefined{AgentID("a"), yorngrpc::UNDEFINED_GRPC_VAL_2};
  EXPECT_EQ(undefined.String(), "a:0");
}

}  // namespace
}  // namespace qavo::fabric
