// The per-link agent operations against the simulated fleet: what each end
// receives, the order of a connection's ends, and the errors passed on.
#include "yorn/links/qcu_link_operations.h"

#include <google/protobuf/message.h>
#include <grpcpp/support/status.h>
#include <gtest/gtest.h>

#include "testing/fleet/fleet_core_testing.h"
#include "yorn-sim/control/journal.h"

namespace qavo {
namespace {

using test::Machine;

// Each test starts with two simulated machines: QCUs 0 and 1 are configured on machine 0, and QCU
// 0 on machine 1. The tests then act on links between the two, so calls to X and to Y can be told
// apart by machine.
class QcuLinkOperationsTest : public test::FleetCoreTest {
 protected:
  void SetUp() override {
    StartFleet(2);
    Configure(0, {0, 1});
    Configure(1, {0});
  }

  // Attaches and configures the QCUs, every link enabled.
  void Configure(int machine, const std::vector<std::uint32_t>& hw_ids) {
    // A failed ASSERT returns from this helper only, so SetUp would still go on to the next
    // machine, though the test is already marked as failed.
    ASSERT_TRUE(core_->AttachQcus(ctx_, AgentID(Machine(machine)), hw_ids).has_value());
    yorngrpc::QcuConfigureRequest request;
    for (std::uint32_t hw_id : hw_ids) {
      yorngrpc::QcuConfig& qcu = *request.add_qcus();
      qcu.set_qcu_hw_id(hw_id);
      for (std::string_view id : fabric::kQcuLinkIds) {
        yorngrpc::QcuLinkConfig& link = *qcu.add_links();
        link.set_id(std::string(id));
        link.set_enabled(true);
      }
    }
    const Result<void> configured = core_->GetAgentByID(AgentID(Machine(machine))).value()->QcuConfigure(ctx_, request);
    ASSERT_TRUE(configured.has_value()) << configured.error().message();
  }

  fabric::QcuLinkPort PortOf(int machine, std::uint32_t hw_id, std::string link) const {
    return {DetailsOf(Machine(machine)), hw_id, std::move(link)};
  }

  // The requests `machine` received of `method`, in text format.
  std::vector<std::string> Requests(int machine, const std::string& method) const {
    yornsim::JournalFilter filter;
    filter.machine = Machine(machine);
    filter.method = method;
    std::vector<std::string> requests;
    for (const auto& entry : fleet_->journal().Entries(filter)) requests.push_back(entry.request->ShortDebugString());
    return requests;
  }

  Context ctx_ = Context::Background();
};

TEST_F(QcuLinkOperationsTest, EachEndReceivesItsOwnRequest) {
  // The ends differ in machine, QCU, link id and routing id, so a request sent to the wrong end,
  // or filled with the other end's values, would change the expected text.
  const fabric::QcuLinkConnection link{PortOf(0, 1, "0B"), PortOf(1, 0, "0C")};
  yorngrpc::QcuLinkConfig x_config;
  x_config.set_id("0B");
  x_config.set_enabled(true);
  yorngrpc::QcuLinkConfig y_config;
  y_config.set_id("0C");
  const Result<void> configured = qculink::Configure(ctx_, *core_, link, {x_config, 5}, {y_config, 2}, true);
  ASSERT_TRUE(configured.has_value()) << configured.error().message();
  EXPECT_EQ(Requests(0, "QcuService/LinkConfigure"),
            std::vector<std::string>{R"(qcu_hw_id: 1 dnc_id: 5 links { id: "0B" enabled: true } retraining: true)"});
  // Y's QCU is 0 and its enabled flag was not set; the text format leaves out such default values,
  // so neither appears here.
  EXPECT_EQ(Requests(1, "QcuService/LinkConfigure"),
            std::vector<std::string>{R"(dnc_id: 2 links { id: "0C" } retraining: true)"});

  // Only X's teardown request is compared; for Y the test relies on the success of the whole call.
  ASSERT_TRUE(qculink::Teardown(ctx_, *core_, link).has_value());
  EXPECT_EQ(Requests(0, "QcuService/LinkTeardown"), std::vector<std::string>{R"(qcu_hw_id: 1 link_ids: "0B")"});

  // The links are still reported after the teardown. Only the ids are checked, which shows that
  // X's status comes first.
  const auto statuses = qculink::Status(ctx_, *core_, link);
  ASSERT_TRUE(statuses.has_value()) << statuses.error().message();
  EXPECT_EQ(statuses->first.id(), "0B");
  EXPECT_EQ(statuses->second.id(), "0C");
}

TEST_F(QcuLinkOperationsTest, AFailingXEndLeavesYUntouched) {
  const fabric::QcuLinkConnection link{PortOf(0, 0, "2A"), PortOf(1, 0, "2A")};
  // Only X's machine has the fault, so the zero count on Y's machine shows that it was not asked
  // at all.
  SetFault(Machine(0), "QcuService/LinkTrainingInitialise", grpc::INTERNAL);
  const Result<void> started = qculink::StartTraining(ctx_, *core_, link);
  ASSERT_FALSE(started.has_value());
  EXPECT_EQ(started.error().message(), "(Agent d0-m0: qcu_link_training_initialise: simulated failure)");
  EXPECT_EQ(Received(Machine(1), "QcuService/LinkTrainingInitialise"), 0u);

  // This X names an agent that is not registered, so the lookup fails before any request is built.
  // Y is a real port, which makes its zero count meaningful.
  const fabric::QcuLinkConnection unknown{
      {AgentDetails::New(AgentID("gone"), Platform::QCUMP2, {}, "").details, 0, "2A"}, PortOf(1, 0, "2A")};
  EXPECT_EQ(qculink::FinaliseTraining(ctx_, *core_, unknown, 0, 0).error().message(), R"(agent "gone" is unknown)");
  EXPECT_EQ(Received(Machine(1), "QcuService/LinkTrainingFinalise"), 0u);
}

TEST_F(QcuLinkOperationsTest, AStatusTheAgentDoesNotReportIsAnInvalidPort) {
  // The first port has a QCU the machine lacks, the second a known QCU with a link it does not
  // report, so both ways into the error are covered.
  EXPECT_EQ(qculink::Status(ctx_, *core_, PortOf(0, 7, "2A")).error().message(), "invalid link port");
  EXPECT_EQ(qculink::Status(ctx_, *core_, PortOf(0, 0, "4A")).error().message(), "invalid link port");
}

}  // namespace
}  // namespace qavo
