// The records the fabric tests of a cluster test run write, against the
// simulated fleet over real gRPC with the real drivers: they go to the
// run's private fabric core logger, tagged as the run's fabric core, not to
// the run controller's.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "agent/grpc_agent_factory.h"
#include "clustertest/test_cluster_controller_impl.h"
#include "clustertest/test_driver.h"
#include "testing/fleet/link_test_fleet_testing.h"
#include "yorn-sim/control/overrides.h"

namespace qavo::test {
namespace {

class FabricTestRecordsTest : public LinkTestFleetTest {
 protected:
  // Runs `test` alone to its end, on fabric cores with short waits.
  void RunToItsEnd(yorngrpc::TestClusterType test) {
    const FabricCoreTimings fabric = ShortSequenceTimings();
    ClusterTestTimings timings;
    timings.gateway_links = fabric.gateway_links;
    timings.qcu_link_training = fabric.qcu_link_training;
    timings.gw_traffic.poll_period = std::chrono::nanoseconds::zero();
    const TestClusterControllerPtr controller = NewTestClusterControllerImpl(
        log_.logger(),
        [this, fabric](LoggerPtr logger) -> std::unique_ptr<Yorn> {
          AgentFactory agents = GrpcAgentFactory(logger, nullptr, calls_);
          return std::make_unique<FabricCore>(std::move(logger), nullptr, std::move(agents), executor_, fabric);
        },
        &RunClusterTestWrapper, timings);
    yorngrpc::TestClusterStartRequest request;
    request.set_cluster_id("c1");
    request.add_test_cluster_type(test);
    ASSERT_TRUE(controller->StartTest(request, Cluster(), FleetAgentStates(*fleet_)).has_value());
    ASSERT_TRUE(WaitUntil([&] { return controller->GetTestStatus().reply.test_state() != yorngrpc::TCS_RUNNING; },
                          std::chrono::seconds(60)));
    const TestClusterRunStatus status = controller->GetTestStatus();
    ASSERT_EQ(status.reply.test_state(), yorngrpc::TCS_FINISHED) << (status.error ? status.error->message() : "");
  }

  // Every machine a turbo-capable one in its compatible power profile,
  // which the power-profile check warns about.
  void MakeEveryMachineCompatibleP2W() {
    for (const yornsim::MachineListener& machine : fleet_->Machines()) {
      Result<yornsim::MachineSpec> spec = yornsim::MachineSpecOf(fleet_->model(), machine.id);
      ASSERT_TRUE(spec.has_value());
      spec->platform = yorngrpc::PT_QCUM_P2W;
      spec->platform_attributes = {{"power_profile", "compatible"}};
      ASSERT_TRUE(yornsim::OverrideMachine(fleet_->model(), machine.id, *spec).has_value());
    }
  }
};

TEST_F(FabricTestRecordsTest, GoToTheRunsFabricCoreLogger) {
  ASSERT_NO_FATAL_FAILURE(StartLinkTestFleet(2, 1));
  struct Case {
    yorngrpc::TestClusterType test;
    std::function<void()> arrange;
    std::vector<std::string> events;
  };
  // In this order: each arrangement stays for the runs after it.
  const Case kCases[] = {
      {yorngrpc::TCT_GW_TRAFFIC,
       [] {},
       {"starting_gwtraffic", "gw_traffic_configure_complete", "gw_traffic_run_complete"}},
      {yorngrpc::TCT_LINK_TRAINING,
       [this] {
         ASSERT_TRUE(yornsim::SetQcuLinkFault(fleet_->model(), "d0-m0", 0, "2A",
                                              {.behaviour = yornsim::LinkBehaviour::kNeverTrains})
                         .has_value());
       },
       {"link training failed"}},
      {yorngrpc::TCT_VERSIONS, [this] { MakeEveryMachineCompatibleP2W(); }, {"test_versions_cluster"}},
  };
  const nlohmann::json run_fabric_core_tags = {{"initiateyorn", "testcluster"}, {"component", "yorn"}};
  for (const Case& c : kCases) {
    SCOPED_TRACE(yorngrpc::TestClusterType_Name(c.test));
    ASSERT_NO_FATAL_FAILURE(c.arrange());
    ASSERT_NO_FATAL_FAILURE(RunToItsEnd(c.test));
    for (const std::string& event : c.events) {
      const std::vector<nlohmann::json> records = log_.Events(event);
      ASSERT_FALSE(records.empty()) << event;
      for (const nlohmann::json& record : records) EXPECT_EQ(record["tags"], run_fabric_core_tags) << event;
    }
  }
}

}  // namespace
}  // namespace qavo::test
