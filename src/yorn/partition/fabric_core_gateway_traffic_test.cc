/*
 * Runs the stop of gateway traffic against a simulated fleet of two machines and compares the
 * requests the agents received. The fixture's partition names one machine in two segments, which
 * shows that requests follow the segments and are not merged by machine. Faults then show that the
 * first error ends the walk.
 */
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

class GatewayTrafficStopTest : public test::FleetCoreTest {
 protected:
  void SetUp() override {
    StartFleet(2);
    partition_ = PartitionOfSegments({{{Machine(1), 0}, {Machine(0), 2}}, {{Machine(1), 3}}});
  }

  // Segments of d0-m1 and d0-m0, then of d0-m1 again.
  fabric::Partition partition_;
};

TEST_F(GatewayTrafficStopTest, EveryMachineOfEverySegmentInTurnForAllFourQcus) {
  ASSERT_TRUE(core_->StopGwTraffic(Context::Background(), partition_).has_value());
  const std::string all = R"({"qcus":{"0":true,"1":true,"2":true,"3":true}})";
  // The QCU numbers listed in the segments do not narrow the request: each one names all four.
  EXPECT_THAT(RequestsOf("TrafficService/GwStop"), ElementsAre("d0-m1 " + all, "d0-m0 " + all, "d0-m1 " + all));
}

TEST_F(GatewayTrafficStopTest, TheFirstMachineThatFailsEndsTheStop) {
  // Machine 1 leads the first segment, so its refusal must keep machine 0 from being asked.
  SetFault(Machine(1), "TrafficService/GwStop", grpc::UNAVAILABLE);
  const Result<void> stopped = core_->StopGwTraffic(Context::Background(), partition_);
  ASSERT_FALSE(stopped.has_value());
  EXPECT_EQ(stopped.error().message(), "(Agent d0-m1: gw_stop_traffic: simulated failure)");
  EXPECT_EQ(stopped.error().code(), grpc::UNAVAILABLE);
  EXPECT_EQ(Received(Machine(0), "TrafficService/GwStop"), 0u);

  // With its agent closed, the machine gives a lookup error instead of the injected one.
  ASSERT_TRUE(core_->CloseAgent(AgentID(Machine(1))).has_value());
  EXPECT_EQ(core_->StopGwTraffic(Context::Background(), partition_).error().message(), "agent \"d0-m1\" is unknown");
}

}  // namespace
}  // namespace qavo
