// The per-QCU state a machine keeps, driven over gRPC: attach and detach,
// staged reset, configuration state, QCUoF services, attributes and the
// traffic answers of QCUs that run nothing.
#include <gtest/gtest.h>

#include "yorn-sim/test_support.h"

namespace qavo::yornsim {
namespace {

using QCUStatus = yorngrpc::QCUStatus;

// Works for a request type whose targets are the repeated field `qcu_hw_ids`. Ids go in unchecked
// and in the given order, so a test can also name a QCU the machine lacks.
template <typename Request>
Request WithHwIds(std::initializer_list<uint32_t> hw_ids) {
  Request request;
  for (uint32_t hw : hw_ids) request.add_qcu_hw_ids(hw);
  return request;
}

// Each test gets a fresh fleet and talks to the machine d0-m0 over gRPC only, so what a test sees
// is what a real client would see. The helpers hand back the call's status instead of checking it,
// which lets the same helper serve both accepted and refused calls.
class QcuModelTest : public testing::Test {
 protected:
  void SetUp() override {
    FleetSpec spec = GenerateFleet(GeneratorOptions());
    // Three stages, 0 to 2, are the fewest that let a test skip a stage in mid-reset: after 0 it
    // sends 2 while 1 is expected.
    spec.machines[0].reset_stages = 3;
    fleet_ = StartFleet(spec);
    // A fatal failure here ends SetUp before `fleet_` is dereferenced, and gtest then does not run
    // the test body.
    ASSERT_NE(fleet_, nullptr);
    agent_ = std::make_unique<AgentStubs>(AgentTo(*fleet_, "d0-m0"));
  }

  grpc::Status Attach(std::initializer_list<uint32_t> hw_ids) {
    yorngrpc::QcuAttachReply reply;
    // The context is made anew for each call, since gRPC does not allow a client context to be
    // used for a second one.
    return agent_->qcu->Attach(CallContext().get(), WithHwIds<yorngrpc::QcuAttachRequest>(hw_ids), &reply);
  }

  grpc::Status Detach(std::initializer_list<uint32_t> hw_ids) {
    yorngrpc::QcuDetachReply reply;
    return agent_->qcu->Detach(CallContext().get(), WithHwIds<yorngrpc::QcuDetachRequest>(hw_ids), &reply);
  }

  // Configures a QCU without naming links. The training test depends on this: with no link to wait
  // for, the QCU can go straight from training to ready.
  grpc::Status Configure(uint32_t hw) {
    yorngrpc::QcuConfigureRequest request;
    yorngrpc::QcuConfig& config = *request.add_qcus();
    config.set_qcu_hw_id(hw);
    config.set_dnc_id(5);
    yorngrpc::QcuConfigureReply reply;
    return agent_->qcu->Configure(CallContext().get(), request, &reply);
  }

  // Sends one reset stage to QCU 0 and returns whether more stages follow.
  std::pair<grpc::Status, bool> ResetStage(uint32_t stage) {
    yorngrpc::QcuResetRequest request;
    (*request.mutable_qcus())[0].set_reset_stage(stage);
    yorngrpc::QcuResetReply reply;
    grpc::Status status = agent_->qcu->Reset(CallContext().get(), request, &reply);
    // A refused call delivers no reply message, so the flag then keeps its default, false. A true
    // flag thus also shows that the stage was accepted, which the tests use when they check only
    // `second`.
    return {status, reply.has_more_reset_stages()};
  }

  QCUStatus::QCUState State(uint32_t hw) {
    yorngrpc::QCUStatusReply reply;
    // EXPECT and not ASSERT, because gtest's ASSERT macros return without a value and so do not
    // compile in a function that returns one.
    EXPECT_TRUE(agent_->qcu->GetQCUStatus(CallContext().get(), {}, &reply).ok());
    // The hardware id serves as an index into the reply. That holds for the generated machine,
    // whose QCUs 0 to 3 are reported in id order, but not for a machine with gaps in its ids.
    return reply.qcus(static_cast<int>(hw)).status();
  }

  // Declared before `agent_` so that it is destroyed after it: the stubs are gone before the fleet
  // they call.
  std::unique_ptr<Fleet> fleet_;
  std::unique_ptr<AgentStubs> agent_;
};

TEST_F(QcuModelTest, StartsDetachedAndUnconfiguredWithEveryLinkListed) {
  yorngrpc::QCUStatusReply reply;
  ASSERT_TRUE(agent_->qcu->GetQCUStatus(CallContext().get(), {}, &reply).ok());
  ASSERT_EQ(reply.qcus_size(), 4);
  for (const QCUStatus& qcu : reply.qcus()) {
    EXPECT_EQ(qcu.status().attach_state(), QCUStatus::ATTACH_STATE_DETACHED);
    EXPECT_EQ(qcu.status().config_state(), yorngrpc::CONFIGURE_STATE_UNCONFIGURED);
    // Fatal, because the checks below read index 4 and must not run on a shorter list.
    ASSERT_EQ(qcu.links_size(), 10);
    // Checking the id at a fixed index pins the order in which links are reported as well as their
    // number.
    EXPECT_EQ(qcu.links(4).id(), "2A");
    EXPECT_EQ(qcu.links(4).state(), QCUStatus::LINK_STATE_DISABLED);
    EXPECT_EQ(qcu.links(4).enabled(), QCUStatus::LINK_ENABLE_STATE_DISABLED);
  }
}

TEST_F(QcuModelTest, RefusesToChangeADetachedOrUnknownQcu) {
  struct Case {
    std::function<grpc::Status()> call;
    grpc::StatusCode code;
    std::string message;
  };
  // The calls are stored as lambdas and run one after another against the same machine. None of
  // them may leave a trace, so the order of the cases does not matter. In the third case QCU 1 is
  // valid and only 7 is unknown, which is what the check after the loop builds on.
  const Case kCases[] = {
      {[&] { return Configure(0); }, grpc::StatusCode::FAILED_PRECONDITION, "QCU 0 is not attached"},
      {[&] { return ResetStage(0).first; }, grpc::StatusCode::FAILED_PRECONDITION, "QCU 0 is not attached"},
      {[&] { return Attach({1, 7}); }, grpc::StatusCode::NOT_FOUND, "no QCU with hardware id 7"},
      {[&] {
         yorngrpc::QcuTrainingReply reply;
         return agent_->qcu->Training(CallContext().get(), WithHwIds<yorngrpc::QcuTrainingRequest>({2}), &reply);
       },
       grpc::StatusCode::FAILED_PRECONDITION, "QCU 2 is not attached"},
  };
  for (const Case& c : kCases) {
    grpc::Status status = c.call();
    EXPECT_EQ(status.error_code(), c.code) << c.message;
    EXPECT_EQ(status.error_message(), c.message);
  }
  // A refused request changes nothing, not even its valid part.
  EXPECT_EQ(State(1).attach_state(), QCUStatus::ATTACH_STATE_DETACHED);
}

// Attachment and configuration are separate states: configuring needs an attached QCU, but
// detaching it later takes back the attachment alone.
TEST_F(QcuModelTest, DetachingKeepsTheConfiguration) {
  ASSERT_TRUE(Attach({0}).ok());
  ASSERT_TRUE(Configure(0).ok());
  EXPECT_EQ(State(0).config_state(), yorngrpc::CONFIGURE_STATE_CONFIGURED);
  ASSERT_TRUE(Detach({0}).ok());
  EXPECT_EQ(State(0).attach_state(), QCUStatus::ATTACH_STATE_DETACHED);
  EXPECT_EQ(State(0).config_state(), yorngrpc::CONFIGURE_STATE_CONFIGURED);
}

TEST_F(QcuModelTest, StagedResetRunsItsStagesInOrder) {
  ASSERT_TRUE(Attach({0}).ok());
  ASSERT_TRUE(Configure(0).ok());
  auto [first, more_after_first] = ResetStage(0);
  ASSERT_TRUE(first.ok());
  EXPECT_TRUE(more_after_first);
  EXPECT_EQ(State(0).config_state(), yorngrpc::CONFIGURE_STATE_STARTED);
  // Stage 0 left the QCU expecting stage 1, so 2 is refused. The message names both numbers.
  auto [skipped, unused] = ResetStage(2);
  EXPECT_EQ(skipped.error_code(), grpc::StatusCode::FAILED_PRECONDITION);
  EXPECT_EQ(skipped.error_message(), "QCU 0: reset stage 2 out of order, expected stage 1");
  // That stage 1 is still taken shows that the refused stage 2 neither advanced the reset nor
  // cancelled it.
  EXPECT_TRUE(ResetStage(1).second);
  auto [last, more_after_last] = ResetStage(2);
  ASSERT_TRUE(last.ok());
  EXPECT_FALSE(more_after_last);
  EXPECT_EQ(State(0).config_state(), yorngrpc::CONFIGURE_STATE_UNCONFIGURED);
  // Once its stages have run, the QCU takes later stages as no-ops.
  for (uint32_t stage : {3U, 4U, 99U}) {
    auto [extra, more_after_extra] = ResetStage(stage);
    EXPECT_TRUE(extra.ok()) << stage << ": " << extra.error_message();
    EXPECT_FALSE(more_after_extra) << stage;
  }
  EXPECT_EQ(State(0).config_state(), yorngrpc::CONFIGURE_STATE_UNCONFIGURED);
  // With three stages, 3, 4 and 99 lie past the last one and are no-ops, while 1 is a real stage
  // and is refused unless stage 0 came before it.
  EXPECT_EQ(ResetStage(1).first.error_code(), grpc::StatusCode::FAILED_PRECONDITION);
  // A reset can always start over from stage 0.
  EXPECT_TRUE(ResetStage(0).second);
  // The call before has moved the expected stage to 1, so this second stage 0 arrives in mid-reset
  // and must restart it, not count as out of order.
  EXPECT_TRUE(ResetStage(0).second);
}

// Machines with 1 and 4 stages are reset in lockstep. The short one is finished after stage 0 but
// still gets stages 1 to 3, which it has to accept, or the whole reset would break off.
TEST(StagedResetTest, EveryStageGoesToEveryMachineWhileAnyReportsMore) {
  GeneratorOptions options;
  options.machines_per_domain = 2;
  FleetSpec spec = GenerateFleet(options);
  spec.machines[0].reset_stages = 1;
  spec.machines[1].reset_stages = 4;
  auto fleet = StartFleet(spec);
  ASSERT_NE(fleet, nullptr);
  std::vector<AgentStubs> agents;
  for (const char* machine : {"d0-m0", "d0-m1"}) {
    agents.push_back(AgentTo(*fleet, machine));
    yorngrpc::QcuAttachReply attached;
    // The QCUs are attached but not configured: a reset needs the first and not the second.
    ASSERT_TRUE(agents.back()
                    .qcu->Attach(CallContext().get(), WithHwIds<yorngrpc::QcuAttachRequest>({0, 1, 2, 3}), &attached)
                    .ok());
  }
  // The controller's staged reset: stage after stage to every machine until
  // none reports more.
  uint32_t stage = 0;
  // `stage` is also incremented after the last round, so it ends as the number of rounds. Here
  // `more` is true after stages 0, 1 and 2 and false after 3, which leaves `stage` at 4.
  for (bool more = true; more; ++stage) {
    // Bounds the loop, so that a machine that reports more stages forever fails the test instead
    // of hanging it.
    ASSERT_LT(stage, 100U);
    more = false;
    for (AgentStubs& agent : agents) {
      yorngrpc::QcuResetRequest request;
      for (uint32_t hw = 0; hw < 4; ++hw) (*request.mutable_qcus())[hw].set_reset_stage(stage);
      yorngrpc::QcuResetReply reply;
      grpc::Status status = agent.qcu->Reset(CallContext().get(), request, &reply);
      ASSERT_TRUE(status.ok()) << "stage " << stage << ": " << status.error_message();
      // Accumulates over the machines: a plain assignment would let the last machine's answer hide
      // an earlier one that still has stages to run.
      more |= reply.has_more_reset_stages();
    }
  }
  EXPECT_EQ(stage, 4U);
  for (AgentStubs& agent : agents) {
    yorngrpc::QCUStatusReply reply;
    ASSERT_TRUE(agent.qcu->GetQCUStatus(CallContext().get(), {}, &reply).ok());
    for (const QCUStatus& qcu : reply.qcus()) {
      EXPECT_EQ(qcu.status().config_state(), yorngrpc::CONFIGURE_STATE_UNCONFIGURED);
    }
  }
}

TEST_F(QcuModelTest, TrainingNeedsAConfigurationAndReadyNeedsTraining) {
  ASSERT_TRUE(Attach({0, 1}).ok());
  yorngrpc::QcuTrainingReply trained;
  // QCU 0 is attached by now, so this refusal can only come from the missing configuration.
  grpc::Status unconfigured =
      agent_->qcu->Training(CallContext().get(), WithHwIds<yorngrpc::QcuTrainingRequest>({0}), &trained);
  EXPECT_EQ(unconfigured.error_message(), "QCU 0 is not configured");
  ASSERT_TRUE(Configure(0).ok());
  yorngrpc::QcuReadyReply ready;
  // Being configured is not enough for Ready; the QCU must have entered training first.
  grpc::Status early = agent_->qcu->Ready(CallContext().get(), WithHwIds<yorngrpc::QcuReadyRequest>({0}), &ready);
  EXPECT_EQ(early.error_message(), "QCU 0 is not training");
  ASSERT_TRUE(agent_->qcu->Training(CallContext().get(), WithHwIds<yorngrpc::QcuTrainingRequest>({0}), &trained).ok());
  EXPECT_EQ(State(0).config_state(), yorngrpc::CONFIGURE_STATE_LINK_TRAINING);
  // A QCU configured without links is ready as soon as it trains.
  ASSERT_TRUE(agent_->qcu->Ready(CallContext().get(), WithHwIds<yorngrpc::QcuReadyRequest>({0}), &ready).ok());
  EXPECT_EQ(State(0).config_state(), yorngrpc::CONFIGURE_STATE_READY);
  yorngrpc::QcuTeardownReply torn_down;
  ASSERT_TRUE(
      agent_->qcu->Teardown(CallContext().get(), WithHwIds<yorngrpc::QcuTeardownRequest>({0}), &torn_down).ok());
  EXPECT_EQ(State(0).config_state(), yorngrpc::CONFIGURE_STATE_UNCONFIGURED);
}

// QCU 3 is neither attached nor configured, so Training would refuse it. Forcing the state gets
// round those conditions and the status reports the forced value as it is.
TEST_F(QcuModelTest, ForcedConfigStateIsReported) {
  yorngrpc::QcuForceConfigStateRequest request;
  request.set_qcu_hw_id(3);
  request.set_config_state(yorngrpc::CONFIGURE_STATE_LINK_TRAINING);
  yorngrpc::QcuForceConfigStateReply reply;
  ASSERT_TRUE(agent_->qcu->ForceConfigState(CallContext().get(), request, &reply).ok());
  EXPECT_EQ(State(3).config_state(), yorngrpc::CONFIGURE_STATE_LINK_TRAINING);
}

TEST_F(QcuModelTest, QcuofServicesAreReadyOnceConfiguredAndGoneOnceTornDown) {
  yorngrpc::ServiceConfigureRequest configure;
  // Each QCU gets ports of its own: 50053 and 7472 for QCU 1, 50054 and 7473 for QCU 2. No QCU is
  // attached first, as services do not depend on it.
  for (uint32_t hw : {1U, 2U}) {
    auto& config = (*configure.mutable_configs())[hw];
    config.set_qcuof_server_port(50052 + hw);
    config.set_qcuof_rdma_port(7471 + hw);
  }
  yorngrpc::ServiceConfigureReply configured;
  ASSERT_TRUE(agent_->service->Configure(CallContext().get(), configure, &configured).ok());
  yorngrpc::ServiceStatusReply status;
  ASSERT_TRUE(agent_->service->GetStatus(CallContext().get(), {}, &status).ok());
  EXPECT_EQ(status.service_statuses().size(), 2U);
  EXPECT_EQ(status.service_statuses().at(2), yorngrpc::ServiceStatusReply::STATE_READY);

  yorngrpc::ServiceTeardownRequest teardown;
  (*teardown.mutable_qcus())[1] = true;
  yorngrpc::ServiceTeardownReply torn_down;
  ASSERT_TRUE(agent_->service->Teardown(CallContext().get(), teardown, &torn_down).ok());
  // Parsing a reply clears the message first, so reusing `status` cannot carry QCU 1 over from the
  // earlier answer.
  ASSERT_TRUE(agent_->service->GetStatus(CallContext().get(), {}, &status).ok());
  EXPECT_EQ(status.service_statuses().size(), 1U);
  EXPECT_FALSE(status.service_statuses().contains(1));

  (*configure.mutable_configs())[9];
  // The subscript above has inserted an empty entry for hardware id 9. The request now names 1, 2
  // and 9, and the one unknown id is enough to have it refused.
  EXPECT_EQ(agent_->service->Configure(CallContext().get(), configure, &configured).error_code(),
            grpc::StatusCode::NOT_FOUND);
}

TEST_F(QcuModelTest, AttributesAreReadFilteredAndSet) {
  yorngrpc::SetQcuAttributesRequest set;
  auto* entry = set.add_qcu_attributes();
  entry->set_type(yorngrpc::QCU_ERR_THRESHOLD_NUM);
  entry->set_qcu_hw_id(2);
  entry->set_value("25");
  yorngrpc::SetQcuAttributesReply set_reply;
  ASSERT_TRUE(agent_->info->SetQcuAttributes(CallContext().get(), set, &set_reply).ok());

  yorngrpc::QcuAttributesReply all;
  ASSERT_TRUE(agent_->info->GetQcuAttributes(CallContext().get(), {}, &all).ok());
  // Without a filter every QCU answers. The value set on QCU 2 must show there alone, while QCU 1
  // keeps the default of 10.
  ASSERT_EQ(all.qcu_attributes().size(), 4U);
  EXPECT_EQ(all.qcu_attributes().at(2).attributes().at("qcu_error_threshold_num"), "25");
  EXPECT_EQ(all.qcu_attributes().at(1).attributes().at("qcu_error_threshold_num"), "10");
  EXPECT_EQ(all.qcu_attributes().at(0).attributes().at("qcu error state"), "no errors");

  // The two filters narrow different things: the hardware id leaves one QCU of four, and the type
  // leaves one attribute of that QCU.
  yorngrpc::QcuAttributesRequest filtered;
  filtered.add_types(yorngrpc::QCU_ERR_THRESHOLD_SECONDS);
  filtered.add_qcu_hw_ids(3);
  yorngrpc::QcuAttributesReply one;
  ASSERT_TRUE(agent_->info->GetQcuAttributes(CallContext().get(), filtered, &one).ok());
  ASSERT_EQ(one.qcu_attributes().size(), 1U);
  EXPECT_EQ(one.qcu_attributes().at(3).attributes().size(), 1U);
  EXPECT_EQ(one.qcu_attributes().at(3).attributes().at("qcu_error_threshold_seconds"), "60");

  // `entry` still points into `set`, so only the type changes. QCU 2 and the value 25 were
  // accepted before, which leaves the type as the reason for the refusal.
  entry->set_type(static_cast<yorngrpc::QcuAttributeType>(5));
  EXPECT_EQ(agent_->info->SetQcuAttributes(CallContext().get(), set, &set_reply).error_code(),
            grpc::StatusCode::INVALID_ARGUMENT);
}

TEST_F(QcuModelTest, TrafficIsAcceptedAndReportedReady) {
  yorngrpc::TrafficConfigureRequest configure;
  configure.set_qcu_hw_id(1);
  yorngrpc::TrafficConfigureReply configured;
  ASSERT_TRUE(agent_->traffic->Configure(CallContext().get(), configure, &configured).ok());
  yorngrpc::TrafficStatusReply status;
  ASSERT_TRUE(agent_->traffic->GetStatus(CallContext().get(), {}, &status).ok());
  ASSERT_EQ(status.qcus_size(), 4);
  // No run was started, and that alone makes the answer READY; the QCU is not even attached here.
  EXPECT_EQ(status.qcus(1).status().state(), yorngrpc::TrafficQcuStatus::READY);

  // The controller's configure-phase status request names hardware ids 0,
  // 1, 2 and 4; the machine answers for the QCUs it has.
  yorngrpc::GwTrafficStatusRequest gw;
  for (uint32_t hw : {0U, 1U, 2U, 4U}) (*gw.mutable_qcus())[hw] = true;
  yorngrpc::GwTrafficStatusReply gw_status;
  ASSERT_TRUE(agent_->traffic->GwStatus(CallContext().get(), gw, &gw_status).ok());
  // Hardware id 4 is left out of the answer without an error, unlike in Configure below, where the
  // same id is refused.
  EXPECT_EQ(gw_status.qcu_statuses().size(), 3U);
  EXPECT_EQ(gw_status.qcu_statuses().at(2).state(), yorngrpc::GwTrafficStatusReply::Status::READY);
  EXPECT_FALSE(gw_status.qcu_statuses().contains(4));
  configure.set_qcu_hw_id(4);
  EXPECT_EQ(agent_->traffic->Configure(CallContext().get(), configure, &configured).error_code(),
            grpc::StatusCode::NOT_FOUND);
}

}  // namespace
}  // namespace qavo::yornsim
