// The steps of the partition sequences on their own, against the simulated
// fleet: the staged reset over machines of different stage counts, the
// readiness check's texts and the QCUoF service control and check.
#include "yorn/partition/partition_steps.h"

#include <gmock/gmock.h>
#include <grpcpp/support/status.h>
#include <gtest/gtest.h>

#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "testing/fleet/partition_fleet_testing.h"
#include "testing/process/env_var_testing.h"
#include "yorn-sim/control/overrides.h"

namespace qavo::test {
namespace {

using testing::Each;
using testing::ElementsAre;
using testing::EndsWith;
using testing::SizeIs;

// Gives the tests one domain of two machines and lets them change what a simulated machine
// reports: its number of reset stages, the configure state of a QCU and the state of its service.
class PartitionStepsTest : public PartitionFleetTest {
 protected:
  void SetUp() override {
    yornsim::GeneratorOptions options;
    options.machines_per_domain = 2;
    ASSERT_NO_FATAL_FAILURE(StartPartitionFleet(options));
  }

  // Starts from the machine's present description and changes one field, so that the override
  // keeps everything else as generated.
  void SetResetStages(const std::string& machine, std::uint32_t stages) {
    yornsim::MachineSpec described = yornsim::MachineSpecOf(fleet_->model(), machine).value();
    described.reset_stages = stages;
    ASSERT_TRUE(yornsim::OverrideMachine(fleet_->model(), machine, std::move(described)).has_value());
  }

  // Sets only the configure state; the readiness test relies on the attach state staying as it
  // was.
  void ForceConfigState(const std::string& machine, std::uint32_t hw_id, yorngrpc::QCUConfigureState state) {
    yornsim::QcuOverride change;
    change.config_state = state;
    ASSERT_TRUE(yornsim::OverrideQcu(fleet_->model(), machine, hw_id, change).has_value());
  }

  // None removes the QCU's service.
  void ForceServiceState(const std::string& machine, std::uint32_t hw_id, std::optional<int> state) {
    yornsim::QcuOverride change;
    change.service_state = state;
    ASSERT_TRUE(yornsim::OverrideQcu(fleet_->model(), machine, hw_id, change).has_value());
  }

  // The stage of every reset request `machine` received, in order.
  std::vector<int> StagesSentTo(const std::string& machine) const {
    // Matches on machine and method together, as the journal holds the calls of the whole fleet.
    yornsim::JournalFilter filter;
    filter.machine = machine;
    filter.method = "QcuService/Reset";
    std::vector<int> stages;
    for (const yornsim::JournalEntry& entry : fleet_->journal().Entries(filter)) {
      // QCU 0 stands for the whole request, because StartQcuReset writes the same stage for every
      // QCU; it must therefore be among the QCUs reset. A request without the field counts as
      // stage 0.
      stages.push_back(yornsim::Journal::ToJson(entry)["request"]["qcus"]["0"].value("reset_stage", 0));
    }
    return stages;
  }

  // Being a member, it is set while the fixture is constructed, before SetUp starts the fleet.
  TestEnvVar debug_{"DEBUG", "2"};
};

// Machine 0 is done after stage 0, but machine 1 reports more after stages 0 and 1, so both are
// sent 0, 1 and 2. The sequence ends when no machine has more, not machine by machine.
TEST_F(PartitionStepsTest, StagedResetSendsEveryStageToEveryMachineWhileAnyHasMore) {
  ASSERT_NO_FATAL_FAILURE(SetResetStages(Machine(0), 1));
  ASSERT_NO_FATAL_FAILURE(SetResetStages(Machine(1), 3));
  const fabric::Partition partition = ConfigurablePartition({{Machine(0), Machine(1)}});
  // Attached first, because the states checked at the end are unconfigured but still attached: the
  // reset must not undo the attachment.
  ASSERT_TRUE(partition_steps::AttachToQcus(*core_, Context::Background(), partition.GetQcusByAgent()).has_value());

  ASSERT_TRUE(core_->StagedQCUReset(Context::Background(), partition.GetQcusByAgent()).has_value());

  EXPECT_THAT(StagesSentTo(Machine(0)), ElementsAre(0, 1, 2));
  EXPECT_THAT(StagesSentTo(Machine(1)), ElementsAre(0, 1, 2));
  for (const std::string& machine : {Machine(0), Machine(1)}) {
    EXPECT_EQ(QcuStates(machine), Every("CONFIGURE_STATE_UNCONFIGURED", "ATTACH_STATE_ATTACHED")) << machine;
  }
  const auto events = log_.Events("reset");
  // One event covers the whole staged reset, not one per stage; stages count from 0, so a last
  // stage of 2 is logged as 3.
  ASSERT_THAT(events, SizeIs(1));
  EXPECT_EQ(events[0]["detail"]["number_of_stages"], "3");
}

// The forced reply claims more stages every time, so only the limit can end the loop: stages 0 to
// 99 make 100 requests, and the reset still succeeds.
TEST_F(PartitionStepsTest, StagedResetEndsAfterAHundredStages) {
  yornsim::FaultRule rule;
  rule.machine = Machine(0);
  rule.method = "QcuService/Reset";
  rule.shape.reply = R"({"has_more_reset_stages": true})";
  ASSERT_TRUE(fleet_->SetFault(std::move(rule)).has_value());
  const QcusByAgent qcus = ConfigurablePartition({{Machine(0), Machine(1)}}).GetQcusByAgent();
  ASSERT_TRUE(partition_steps::AttachToQcus(*core_, Context::Background(), qcus).has_value());

  ASSERT_TRUE(core_->StagedQCUReset(Context::Background(), qcus).has_value());

  EXPECT_THAT(StagesSentTo(Machine(0)), SizeIs(100));
  // Machine 1 has no forced reply, yet it is sent stages up to the last one because machine 0
  // keeps asking for more.
  EXPECT_EQ(StagesSentTo(Machine(1)).back(), 99);
  EXPECT_EQ(log_.Events("reset").at(0)["detail"]["number_of_stages"], "100");
}

TEST_F(PartitionStepsTest, ReadinessCheckNamesTheQcusThatAreNotReady) {
  const fabric::Partition partition = ConfigurablePartition({{Machine(0)}});
  for (std::uint32_t hw_id = 0; hw_id < 4; ++hw_id) {
    // QCUs 0, 1 and 3 are ready and only 2 is still training, so the text must name 2 alone.
    ForceConfigState(Machine(0), hw_id,
                     hw_id == 2 ? yorngrpc::CONFIGURE_STATE_LINK_TRAINING : yorngrpc::CONFIGURE_STATE_READY);
  }
  EXPECT_EQ(partition_steps::IsPartitionReady(*core_, Context::Background(), partition).error().message(),
            "QCUs did not become ready: [d0-m0:2 (configState: CONFIGURE_STATE_LINK_TRAINING, attachState: "
            "ATTACH_STATE_DETACHED)]");

  ForceConfigState(Machine(0), 2, yorngrpc::CONFIGURE_STATE_READY);
  // The QCUs were never attached, so this success also shows that the attach state is printed in
  // the error but not judged.
  EXPECT_TRUE(partition_steps::IsPartitionReady(*core_, Context::Background(), partition).has_value());

  yornsim::FaultRule rule;
  rule.machine = Machine(0);
  rule.method = "QcuService/GetQCUStatus";
  // Drops QCU 2 from the status reply. A QCU without a status gets an error of its own and is
  // neither taken as ready nor listed among those that are not.
  rule.shape.omit = {"qcus[qcu_hw_id=2]"};
  ASSERT_TRUE(fleet_->SetFault(std::move(rule)).has_value());
  EXPECT_EQ(partition_steps::IsPartitionReady(*core_, Context::Background(), partition).error().message(),
            "no status for QCU 2");
}

// The teardown before the configuration may fail without ending the step: its UNAVAILABLE is
// ignored and the services still come up.
TEST_F(PartitionStepsTest, ServiceConfigurationFollowsAFailedTeardown) {
  SetFault(Machine(0), "ServiceService/Teardown", grpc::StatusCode::UNAVAILABLE);
  fabric::Partition partition = ConfigurablePartition({{Machine(0)}});
  partition.qcuof_server_version = "2.1.0";

  ASSERT_TRUE(partition_steps::ConfigureService(*core_, Context::Background(), partition).has_value());

  EXPECT_THAT(ServiceStates(Machine(0)), Each(testing::Pair(testing::_, "STATE_READY")));
  // A single element means a single request for the machine, carrying all four QCUs. The ports
  // rise with the hardware id: 7471 + id and 50052 + id, so QCU 2 gets 7473 and 50054, while the
  // version is the partition's for each.
  EXPECT_THAT(RequestsOf("ServiceService/Configure"),
              ElementsAre(R"(d0-m0 {"configs":{"0":{"qcuof_rdma_port":7471,"qcuof_server_port":50052,)"
                          R"("qcuof_server_version":"2.1.0"},"1":{"qcuof_rdma_port":7472,"qcuof_server_port":50053,)"
                          R"("qcuof_server_version":"2.1.0"},"2":{"qcuof_rdma_port":7473,"qcuof_server_port":50054,)"
                          R"("qcuof_server_version":"2.1.0"},"3":{"qcuof_rdma_port":7474,"qcuof_server_port":50055,)"
                          R"("qcuof_server_version":"2.1.0"}}})"));
}

// The service check of a partition of QCUs 0 and 1 of one machine, whose
// QCUs 2 and 3 belong to a neighbour partition.
struct ServiceCase {
  std::string name;
  // The QCU whose service is changed: 0 and 1 belong to the checked partition, 2 and 3 to the
  // neighbour.
  std::uint32_t hw_id;
  std::optional<int> service_state;  // none removes the service
  std::string error;                 // empty: the check passes

  // GoogleTest finds this by argument lookup and prints the case's name in messages instead of the
  // raw bytes of the struct.
  friend void PrintTo(const ServiceCase& c, std::ostream* os) { *os << c.name; }
};

class ServiceCheckTest : public PartitionStepsTest, public testing::WithParamInterface<ServiceCase> {};

TEST_P(ServiceCheckTest, JudgesOnlyThePartitionsOwnQcus) {
  // Configures all four QCUs of the machine, so that each service runs and the state forced next
  // is the only difference.
  ASSERT_TRUE(partition_steps::ConfigureService(*core_, Context::Background(), ConfigurablePartition({{Machine(0)}}))
                  .has_value());
  ForceServiceState(Machine(0), GetParam().hw_id, GetParam().service_state);
  // Narrower than the partition configured above: it holds QCUs 0 and 1 only, although the
  // machine's status covers the neighbour's too.
  const fabric::Partition partition = PartitionOf({{Machine(0), 0}, {Machine(0), 1}});

  // Goes through the core's own method, not the free function of the same name.
  const Result<void> checked = core_->CheckServiceStatus(Context::Background(), partition);

  if (GetParam().error.empty()) {
    EXPECT_TRUE(checked.has_value()) << checked.error().message();
  } else {
    ASSERT_FALSE(checked.has_value());
    EXPECT_EQ(checked.error().message(), GetParam().error);
  }
}

// The neighbour cases repeat states that fail for an own QCU, initialising and no service, and
// expect success. A service that is missing and one that is not ready give different texts. The
// case names become part of the test names, so they must be unique and without spaces or
// punctuation.
INSTANTIATE_TEST_SUITE_P(
    States, ServiceCheckTest,
    testing::Values(ServiceCase{"OwnQcuReady", 1, yorngrpc::ServiceStatusReply::STATE_READY, ""},
                    ServiceCase{"OwnQcuInitialising", 1, yorngrpc::ServiceStatusReply::STATE_INITIALIZING,
                                "service is not running for d0-m0-qcu1"},
                    ServiceCase{"OwnQcuTerminating", 0, yorngrpc::ServiceStatusReply::STATE_TERMINATING,
                                "service is not running for d0-m0-qcu0"},
                    ServiceCase{"OwnQcuWithoutService", 1, std::nullopt, "d0-m0-qcu1 is not configured"},
                    ServiceCase{"NeighboursQcuInitialising", 2, yorngrpc::ServiceStatusReply::STATE_INITIALIZING, ""},
                    ServiceCase{"NeighboursQcuWithoutService", 3, std::nullopt, ""}),
    [](const testing::TestParamInfo<ServiceCase>& param_info) { return param_info.param.name; });

}  // namespace
}  // namespace qavo::test
