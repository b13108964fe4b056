// Links as clients see them over gRPC: QCU-Links train only when both ends
// train and are cabled to each other, gateway links come up only when both
// ends are enabled, connected and address each other, sync outputs reach the
// far end of their cable, and the link faults set from outside show at both
// ends.
#include "yorn-sim/model/link_model.h"

#include <algorithm>

#include <gtest/gtest.h>

#include "yorn-sim/control/overrides.h"
#include "yorn-sim/test_support.h"

namespace qavo::yornsim {
namespace {

using QCUStatus = yorngrpc::QCUStatus;
using GatewayLinkConfig = yorngrpc::GatewayLinkConfig;
using GatewayLinkStatus = yorngrpc::GatewayLinkStatus;

// The ten link ids of one QCU. In these tests 0B and 0C leave the machine through cages, while the
// other eight are wired inside it, so four QCUs give 40 link ends, 8 of them external.
constexpr std::array<const char*, 10> kAllLinks = {"0B", "0C", "1B", "1C", "2A", "2B", "2C", "3A", "3B", "3C"};

// Runs a generated fleet and talks to it over gRPC as a controller would. A test has to set fleet_
// before it uses a helper, and control_ as well before it calls Post. The helpers returning void
// use ASSERT, which leaves only the helper itself, so callers wrap them in ASSERT_NO_FATAL_FAILURE
// where a failure must end the test.
class LinkModelTest : public testing::Test {
 protected:
  // Sets both fleet_ and control_. A test that needs other generator options fills fleet_ itself
  // and then has no control endpoint.
  void Start(int domains, int machines, DomainTopology topology = DomainTopology::kMesh) {
    fleet_ = StartGeneratedFleet(domains, machines, topology);
    // Stops here on a failed start, because the next line dereferences the fleet.
    ASSERT_NE(fleet_, nullptr);
    control_ = std::make_unique<ControlEndpoint>(*fleet_);
  }

  // Sets a fault through the control endpoint.
  void Post(const std::string& path, const std::string& body) { ASSERT_EQ(control_->Post(path, body), 200) << path; }

  // The controller's retraining of one link end: configure it again, then
  // start its training.
  void Retrain(const std::string& machine, uint32_t hw, const std::string& id) {
    yorngrpc::QcuLinkConfigureRequest configure;
    configure.set_qcu_hw_id(hw);
    // Configuring alone does not bring the link back: it stays down until the training is started
    // by the second call below.
    configure.set_retraining(true);
    configure.add_links()->set_id(id);
    configure.mutable_links(0)->set_enabled(true);
    yorngrpc::QcuLinkConfigureReply configured;
    ASSERT_TRUE(Agent(machine).qcu->LinkConfigure(CallContext().get(), configure, &configured).ok());
    yorngrpc::QcuLinkTrainingInitialiseRequest start;
    start.set_qcu_hw_id(hw);
    start.add_link_ids(id);
    yorngrpc::QcuLinkTrainingInitialiseReply started;
    ASSERT_TRUE(Agent(machine).qcu->LinkTrainingInitialise(CallContext().get(), start, &started).ok());
  }

  // One attempt of the controller's bring-up of a gateway link: disable,
  // configure and enable both ends, then read whether it is up.
  bool BringUpAttempt(const std::string& x_machine, const char* x_link, const std::string& y_machine,
                      const char* y_link) {
    // Both ends go down first, so that the enables below start a new attempt; a
    // fails_first_attempts fault is counted by these enables.
    SetGatewayLink(x_machine, x_link, GatewayLinkConfig::GWLCM_DISABLED);
    SetGatewayLink(y_machine, y_link, GatewayLinkConfig::GWLCM_DISABLED);
    // This has to come before the enables, since it puts both ends in the CONFIGURED mode. Each
    // attempt also gets a fresh pair of addresses.
    AddressPair(x_machine, x_link, y_machine, y_link);
    SetGatewayLink(x_machine, x_link, GatewayLinkConfig::GWLCM_ENABLED);
    SetGatewayLink(y_machine, y_link, GatewayLinkConfig::GWLCM_ENABLED);
    // The second end is polled only if the first one is up, so a failed attempt may cost one
    // gateway status instead of two.
    return GatewayLinkUp(x_machine, x_link) && GatewayLinkUp(y_machine, y_link);
  }

  // Returns the gRPC stubs of a machine, made on first use and kept for the rest of the test. The
  // reference stays valid when stubs of other machines are added, because a std::map does not move
  // its elements.
  AgentStubs& Agent(const std::string& machine) {
    auto found = stubs_.find(machine);
    if (found == stubs_.end()) found = stubs_.emplace(machine, AgentTo(*fleet_, machine)).first;
    return found->second;
  }

  // Attaches, configures with every link enabled and trains all four QCUs.
  void TrainEveryLink(const std::string& machine) {
    yorngrpc::QcuAttachRequest attach;
    yorngrpc::QcuConfigureRequest configure;
    yorngrpc::QcuTrainingRequest train;
    // One pass fills all three requests, so that they name the same four QCUs.
    for (uint32_t hw = 0; hw < 4; ++hw) {
      attach.add_qcu_hw_ids(hw);
      train.add_qcu_hw_ids(hw);
      yorngrpc::QcuConfig& config = *configure.add_qcus();
      config.set_qcu_hw_id(hw);
      for (const char* id : kAllLinks) {
        yorngrpc::QcuLinkConfig& link = *config.add_links();
        link.set_id(id);
        // External links are enabled too, even where no cable is plugged; such a link stays in
        // training without ever reporting lanes.
        link.set_enabled(true);
      }
    }
    yorngrpc::QcuAttachReply attached;
    yorngrpc::QcuConfigureReply configured;
    yorngrpc::QcuTrainingReply trained;
    // The order matters: the QCUs are attached, then configured, and only then trained. A link
    // whose far end is on another machine still waits until that machine has gone through the same
    // steps.
    ASSERT_TRUE(Agent(machine).qcu->Attach(CallContext().get(), attach, &attached).ok());
    ASSERT_TRUE(Agent(machine).qcu->Configure(CallContext().get(), configure, &configured).ok());
    ASSERT_TRUE(Agent(machine).qcu->Training(CallContext().get(), train, &trained).ok());
  }

  // Reads one link end out of a full QCU status. The status covers the whole machine, so each call
  // counts as one report of every link end on it, not just of the one asked for. Tests with a
  // kFailsAfterPolls fault have to count these calls.
  QCUStatus::QCULinkStatus Link(const std::string& machine, uint32_t hw, const std::string& id) {
    yorngrpc::QCUStatusReply reply;
    EXPECT_TRUE(Agent(machine).qcu->GetQCUStatus(CallContext().get(), {}, &reply).ok());
    for (const QCUStatus& qcu : reply.qcus()) {
      for (const QCUStatus::QCULinkStatus& link : qcu.links()) {
        // Returned by value, as the reply it comes from ends with this call.
        if (qcu.qcu_hw_id() == hw && link.id() == id) return link;
      }
    }
    ADD_FAILURE() << "no link " << machine << ":" << hw << ":" << id;
    // An empty status has 0 lanes, so Trained reads it as down and the test goes on with the
    // failure recorded.
    return {};
  }

  // Stricter than the model's QcuLinkTrained: only the full 8 lanes at generation 4 count. A
  // degraded link (generation 3) or one with 4 lanes gives false here although it has trained.
  // Each call uses up one poll.
  bool Trained(const std::string& machine, uint32_t hw, const std::string& id) {
    QCUStatus::QCULinkStatus link = Link(machine, hw, id);
    return link.lanes() == 8 && link.speed() == QCUStatus::LINK_SPEED_GEN4;
  }

  // Hands the gRPC status back instead of asserting on it, because a refusal is the expected
  // result for a link that has not trained.
  grpc::Status Finalise(const std::string& machine, uint32_t hw, const std::string& id) {
    yorngrpc::QcuLinkTrainingFinaliseRequest request;
    request.set_qcu_hw_id(hw);
    request.add_link_ids(id);
    yorngrpc::QcuLinkTrainingFinaliseReply reply;
    return Agent(machine).qcu->LinkTrainingFinalise(CallContext().get(), request, &reply);
  }

  // Sends the mode alone. The addresses and VLAN given earlier by Address survive this, which is
  // why an end can be disabled and enabled without being addressed again.
  void SetGatewayLink(const std::string& machine, const char* link, GatewayLinkConfig::GatewayLinkConfigMode mode) {
    yorngrpc::GatewayConfigureGwLinkRequest request;
    (*request.mutable_gw_links())[link].set_mode(mode);
    yorngrpc::GatewayConfigureGwLinkReply reply;
    ASSERT_TRUE(Agent(machine).gateway->ConfigureGatewayLink(CallContext().get(), request, &reply).ok());
  }

  // Gives a gateway link end its layer-2 configuration: its own address
  // and the far end's (each as upper 16 and lower 32 bits of one number).
  void Address(const std::string& machine, const char* link, uint64_t local, uint64_t remote, uint32_t vlan = 10) {
    yorngrpc::GatewayConfigureGwLinkRequest request;
    GatewayLinkConfig& config = (*request.mutable_gw_links())[link];
    // Leaves the end configured but not enabled, so a SetGatewayLink with GWLCM_ENABLED has to
    // follow before the link can come up.
    config.set_mode(GatewayLinkConfig::GWLCM_CONFIGURED);
    // For 0x02aa'0000'0001 the shift gives 0x02aa as the upper part, and the cast in the next line
    // keeps the low 32 bits, 0x00000001.
    config.mutable_l2_config()->set_local_mac_upper(static_cast<uint32_t>(local >> 32));
    config.mutable_l2_config()->set_local_mac_lower(static_cast<uint32_t>(local));
    config.mutable_l2_config()->set_remote_mac_upper(static_cast<uint32_t>(remote >> 32));
    config.mutable_l2_config()->set_remote_mac_lower(static_cast<uint32_t>(remote));
    config.mutable_l2_config()->set_vlan_id(vlan);
    config.set_fec(GatewayLinkConfig::GWL_FEC_ENABLED);
    yorngrpc::GatewayConfigureGwLinkReply reply;
    ASSERT_TRUE(Agent(machine).gateway->ConfigureGatewayLink(CallContext().get(), request, &reply).ok());
  }

  // Addresses the two ends of a gateway link to each other.
  void AddressPair(const std::string& x_machine, const char* x_link, const std::string& y_machine, const char* y_link) {
    // The first call hands out 0x02aa'0000'0001 and 0x02aa'0000'0002, the second one the next two.
    // No address is used twice in a test, which matters on the gateway switch, where an end finds
    // its peer by address.
    uint64_t x = kFirstAddress + next_address_++;
    uint64_t y = kFirstAddress + next_address_++;
    // The two calls mirror each other: x's remote is y's local address and the other way round.
    // Both take the default VLAN 10, so the ends agree.
    ASSERT_NO_FATAL_FAILURE(Address(x_machine, x_link, x, y));
    ASSERT_NO_FATAL_FAILURE(Address(y_machine, y_link, y, x));
  }

  // The state is given per link, and only the named link is put in the request. Asserting and
  // deasserting takes two calls.
  void SoftReset(const std::string& machine, const char* link,
                 yorngrpc::GatewayConfigureGwLinkSoftResetRequest::SoftResetState state) {
    yorngrpc::GatewayConfigureGwLinkSoftResetRequest request;
    (*request.mutable_state())[link] = state;
    yorngrpc::GatewayConfigureGwLinkSoftResetReply reply;
    ASSERT_TRUE(Agent(machine).gateway->ConfigureGatewayLinkSoftReset(CallContext().get(), request, &reply).ok());
  }

  // Each call counts as one report of the machine's gateway link ends, also when the test only
  // wants the sync ports from the reply.
  yorngrpc::GatewayStatusReply Gateway(const std::string& machine) {
    yorngrpc::GatewayStatusReply reply;
    EXPECT_TRUE(Agent(machine).gateway->State(CallContext().get(), {}, &reply).ok());
    return reply;
  }

  GatewayLinkStatus GatewayLink(const std::string& machine, const char* link) {
    // The link is copied into the result before the temporary reply is destroyed, so returning a
    // reference instead would dangle.
    return Gateway(machine).gw_links().links().at(link);
  }

  // Judges a link by its reported status, so each call uses up a poll. A link that is ready but
  // has a failure count of 2 or more gives false. Inside the tests this name hides the model's
  // function of the same name, which is why they write yornsim::GatewayLinkUp for that one.
  bool GatewayLinkUp(const std::string& machine, const char* link) {
    GatewayLinkStatus status = GatewayLink(machine, link);
    return status.ready() == GatewayLinkStatus::GW_LINK_READY_STATE_UP && status.link_fail_count() < 2;
  }

  // Goes straight to the model rather than through the control endpoint. The poll count matters
  // only for kFailsAfterPolls.
  void SetFault(const std::string& machine, uint32_t hw, const char* link, LinkBehaviour behaviour,
                uint32_t polls = 0) {
    ASSERT_TRUE(SetQcuLinkFault(fleet_->model(), machine, hw, link, LinkFault{behaviour, polls}));
  }

  // A 48-bit number, so that its upper part fits the 16 bits Address sends for it.
  static constexpr uint64_t kFirstAddress = 0x02aa'0000'0001;

  // Declared before control_, which refers to the fleet. Members are destroyed in reverse order,
  // so the stubs and the endpoint go before the fleet they talk to.
  std::unique_ptr<Fleet> fleet_;
  std::unique_ptr<ControlEndpoint> control_;
  std::map<std::string, AgentStubs> stubs_;
  // Counts the addresses handed out. Each test runs on its own fixture object, so it starts at 0
  // again.
  uint64_t next_address_ = 0;
};

TEST_F(LinkModelTest, UncabledLinkNeverTrainsWhileTheWiredOnesDo) {
  // A single machine in the default mesh has no cable in the cages of 0B and 0C.
  Start(1, 1);
  ASSERT_NO_FATAL_FAILURE(TrainEveryLink("d0-m0"));
  for (uint32_t hw = 0; hw < 4; ++hw) {
    for (const char* id : kAllLinks) {
      // Expects 8 of the 40 link ends to be down, and the 32 wired inside the machine to be
      // trained.
      bool external = std::string_view(id) == "0B" || std::string_view(id) == "0C";
      EXPECT_EQ(Trained("d0-m0", hw, id), !external) << hw << ":" << id;
    }
  }
  QCUStatus::QCULinkStatus uncabled = Link("d0-m0", 0, "0B");
  // The state tells what the end was asked to do, not whether it succeeded: an end in training
  // with no partner keeps reporting TRAINING. Only speed and lanes show that nothing has trained.
  EXPECT_EQ(uncabled.state(), QCUStatus::LINK_STATE_TRAINING);
  EXPECT_EQ(uncabled.enabled(), QCUStatus::LINK_ENABLE_STATE_ENABLED);
  EXPECT_EQ(uncabled.speed(), QCUStatus::LINK_SPEED_DOWN);
  EXPECT_EQ(uncabled.lanes(), 0U);
  // Neither the link nor its QCU can be moved on while the link is down; both calls are refused
  // with the same code.
  EXPECT_EQ(Finalise("d0-m0", 0, "0B").error_code(), grpc::StatusCode::FAILED_PRECONDITION);
  yorngrpc::QcuReadyRequest ready;
  ready.add_qcu_hw_ids(0);
  yorngrpc::QcuReadyReply reply;
  grpc::Status status = Agent("d0-m0").qcu->Ready(CallContext().get(), ready, &reply);
  EXPECT_EQ(status.error_code(), grpc::StatusCode::FAILED_PRECONDITION);
  // 0C has not trained either, but the message names only 0B.
  EXPECT_EQ(status.error_message(), "QCU 0: link 0B has not trained");
}

TEST_F(LinkModelTest, AMachineCabledToItselfTrainsItsRing) {
  // In a torus of one machine the cables lead back to the machine itself, so all 40 link ends have
  // a partner.
  Start(1, 1, DomainTopology::kTorus);
  ASSERT_NO_FATAL_FAILURE(TrainEveryLink("d0-m0"));
  for (uint32_t hw = 0; hw < 4; ++hw) {
    for (const char* id : kAllLinks) EXPECT_TRUE(Trained("d0-m0", hw, id)) << hw << ":" << id;
  }
}

TEST_F(LinkModelTest, AcknowledgedReadyLeavesTheQcuTraining) {
  // The torus is needed because Ready is refused while a link of the QCU is untrained, as it would
  // be with empty cages.
  Start(1, 1, DomainTopology::kTorus);
  ASSERT_NO_FATAL_FAILURE(TrainEveryLink("d0-m0"));
  ASSERT_NO_FATAL_FAILURE(Post("/faults", R"({"machine": "d0-m0", "method": "QcuService/Ready",
                                              "acknowledge_only": true, "times": 1})"));
  yorngrpc::QcuReadyRequest ready;
  ready.add_qcu_hw_ids(0);
  yorngrpc::QcuReadyReply reply;
  // Reads the state back through a status request, since the reply to Ready does not show whether
  // the call had an effect.
  auto config_state = [&] {
    yorngrpc::QCUStatusReply status;
    EXPECT_TRUE(Agent("d0-m0").qcu->GetQCUStatus(CallContext().get(), {}, &status).ok());
    return status.qcus(0).status().config_state();
  };
  // This call meets the fault: it is answered with OK, yet the QCU stays in link training.
  ASSERT_TRUE(Agent("d0-m0").qcu->Ready(CallContext().get(), ready, &reply).ok());
  EXPECT_EQ(config_state(), yorngrpc::CONFIGURE_STATE_LINK_TRAINING);
  // The fault was set for one call, so the same request now takes effect.
  ASSERT_TRUE(Agent("d0-m0").qcu->Ready(CallContext().get(), ready, &reply).ok());
  EXPECT_EQ(config_state(), yorngrpc::CONFIGURE_STATE_READY);
}

TEST_F(LinkModelTest, ALinkTrainsOnlyWhenBothEndsTrain) {
  Start(1, 2);
  ASSERT_NO_FATAL_FAILURE(TrainEveryLink("d0-m0"));
  // Cage 5 of d0-m0 (QCU 3, 0B) is cabled to cage 1 of d0-m1 (QCU 1, 0B),
  // whose QCUs are not configured yet.
  EXPECT_FALSE(Trained("d0-m0", 3, "0B"));
  // d0-m0 is not trained again. Its end has stayed in training, and the link comes up as soon as
  // the far end joins it.
  ASSERT_NO_FATAL_FAILURE(TrainEveryLink("d0-m1"));
  EXPECT_TRUE(Trained("d0-m0", 3, "0B"));
  EXPECT_TRUE(Trained("d0-m1", 1, "0B"));
  // Tearing one end's link down takes the link down at both ends.
  yorngrpc::QcuLinkTeardownRequest teardown;
  // The teardown is sent to the d0-m1 end only, and the check on d0-m0 shows that it reaches the
  // far side.
  teardown.set_qcu_hw_id(1);
  teardown.add_link_ids("0B");
  yorngrpc::QcuLinkTeardownReply reply;
  ASSERT_TRUE(Agent("d0-m1").qcu->LinkTeardown(CallContext().get(), teardown, &reply).ok());
  EXPECT_FALSE(Trained("d0-m0", 3, "0B"));
  // Only the end that was torn down changes its state to DISABLED.
  EXPECT_EQ(Link("d0-m1", 1, "0B").state(), QCUStatus::LINK_STATE_DISABLED);
}

TEST_F(LinkModelTest, UnpluggingACableTakesItsLinksDownUntilItIsPluggedBack) {
  Start(1, 2);
  ASSERT_NO_FATAL_FAILURE(TrainEveryLink("d0-m0"));
  ASSERT_NO_FATAL_FAILURE(TrainEveryLink("d0-m1"));
  ASSERT_TRUE(Trained("d0-m0", 3, "0B"));
  // Cable 0 joins cage 5 of d0-m0 to cage 1 of d0-m1.
  ASSERT_TRUE(PlugCable(fleet_->model(), 0, false));
  EXPECT_FALSE(Trained("d0-m0", 3, "0B"));
  EXPECT_FALSE(Trained("d0-m1", 1, "0B"));
  // 0C of the same QCU runs through another cable and keeps working.
  EXPECT_TRUE(Trained("d0-m0", 3, "0C"));
  ASSERT_TRUE(PlugCable(fleet_->model(), 0, true));
  // Nothing is retrained after plugging the cable back: both ends were still in training, so the
  // link is up again at once.
  EXPECT_TRUE(Trained("d0-m1", 1, "0B"));
}

TEST_F(LinkModelTest, FinalisedLinksReportReadyAtEachEnd) {
  Start(1, 1);
  ASSERT_NO_FATAL_FAILURE(TrainEveryLink("d0-m0"));
  ASSERT_TRUE(Finalise("d0-m0", 0, "2A").ok());
  // Finalising acts on one end only. QCU 0's 2A is wired to QCU 1's 3A, which stays in TRAINING,
  // and a finalised end paired with a training one still counts as a trained link.
  EXPECT_EQ(Link("d0-m0", 0, "2A").state(), QCUStatus::LINK_STATE_READY);
  EXPECT_EQ(Link("d0-m0", 1, "3A").state(), QCUStatus::LINK_STATE_TRAINING);
  EXPECT_TRUE(Trained("d0-m0", 1, "3A"));
}

TEST_F(LinkModelTest, LinkFaultsSetThroughTheControlEndpointShowAtBothEnds) {
  struct Case {
    const char* behaviour;
    QCUStatus::QCULinkSpeed speed;
    uint32_t lanes;
  };
  // Each case replaces the fault of the one before it, and the last one shows that "normal"
  // restores the full link without retraining.
  const Case kCases[] = {
      {R"({"behaviour": "never_trains"})", QCUStatus::LINK_SPEED_DOWN, 0},
      {R"({"behaviour": "degraded"})", QCUStatus::LINK_SPEED_GEN3, 8},
      {R"({"behaviour": "fewer_lanes", "lanes": 4})", QCUStatus::LINK_SPEED_GEN4, 4},
      {R"({"behaviour": "normal"})", QCUStatus::LINK_SPEED_GEN4, 8},
  };
  Start(1, 1);
  ASSERT_NO_FATAL_FAILURE(TrainEveryLink("d0-m0"));
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.behaviour);
    ASSERT_NO_FATAL_FAILURE(Post("/machines/d0-m0/qcus/0/links/2A", c.behaviour));
    // The fault is set on QCU 0's 2A only; QCU 1's 3A is the other end of the same wire and has to
    // report the same speed and lanes.
    for (auto [hw, id] : {std::pair{0U, "2A"}, std::pair{1U, "3A"}}) {
      QCUStatus::QCULinkStatus link = Link("d0-m0", hw, id);
      EXPECT_EQ(link.speed(), c.speed) << id;
      EXPECT_EQ(link.lanes(), c.lanes) << id;
    }
  }
  // 8 lanes is the full width and therefore not fewer, so the request is refused.
  EXPECT_EQ(control_->Post("/machines/d0-m0/qcus/0/links/2A", R"({"behaviour": "fewer_lanes", "lanes": 8})"), 400);
  // Gateway links do not accept the fewer_lanes behaviour at all.
  EXPECT_EQ(control_->Post("/machines/d0-m0/gateway-links/L0", R"({"behaviour": "fewer_lanes", "lanes": 4})"), 400);
}

TEST_F(LinkModelTest, WildcardsSetEveryLinkOfAMachine) {
  // The torus gives every QCU-Link of d0-m0 a partner, so a link found down below is down because
  // of a fault. The second domain provides far ends for the gateway links.
  Start(2, 1, DomainTopology::kTorus);
  ASSERT_NO_FATAL_FAILURE(TrainEveryLink("d0-m0"));
  ASSERT_NO_FATAL_FAILURE(Post("/machines/d0-m0/qcus/*/links/*", R"({"behaviour": "never_trains"})"));
  for (uint32_t hw = 0; hw < 4; ++hw) {
    for (const char* id : kAllLinks) EXPECT_FALSE(Trained("d0-m0", hw, id)) << hw << ":" << id;
  }
  ASSERT_NO_FATAL_FAILURE(Post("/machines/d0-m0/qcus/*/links/2A", R"({"behaviour": "normal"})"));
  // All 2A ends are normal again, but this one is wired to QCU 1's 3A, which still never trains,
  // and the worse fault of the two ends wins.
  EXPECT_FALSE(Trained("d0-m0", 0, "2A"));
  ASSERT_NO_FATAL_FAILURE(Post("/machines/d0-m0/qcus/1/links/*", R"({"behaviour": "normal"})"));
  // Clearing QCU 1 has lifted the fault at the 3A end, so now both ends are normal.
  EXPECT_TRUE(Trained("d0-m0", 0, "2A"));
  // QCU 2's 2A is normal itself, but the fault at its far end was not lifted.
  EXPECT_FALSE(Trained("d0-m0", 2, "2A"));

  // Only d0-m0's gateway links are set to fail. The two attempts below use its L0 and its L1, and
  // each fails although d1-m0's end is normal.
  ASSERT_NO_FATAL_FAILURE(Post("/machines/d0-m0/gateway-links/*", R"({"behaviour": "never_trains"})"));
  EXPECT_FALSE(BringUpAttempt("d0-m0", "L0", "d1-m0", "L1"));
  EXPECT_FALSE(BringUpAttempt("d1-m0", "L0", "d0-m0", "L1"));
  ASSERT_NO_FATAL_FAILURE(Post("/machines/d0-m0/gateway-links/L1", R"({"behaviour": "normal"})"));
  // L1 was cleared alone, so the attempt that failed above now succeeds, while L0 keeps its fault.
  EXPECT_TRUE(BringUpAttempt("d1-m0", "L0", "d0-m0", "L1"));
  // "x" is neither a QCU number nor the wildcard, and is answered as not found.
  EXPECT_EQ(control_->Post("/machines/d0-m0/qcus/x/links/*", R"({"behaviour": "normal"})"), 404);
}

TEST_F(LinkModelTest, LinkThatFailsItsFirstAttemptsComesUpOnTheNextOne) {
  Start(2, 1);
  ASSERT_NO_FATAL_FAILURE(TrainEveryLink("d0-m0"));
  ASSERT_NO_FATAL_FAILURE(
      Post("/machines/d0-m0/qcus/0/links/2A", R"({"behaviour": "fails_first_attempts", "attempts": 1})"));
  // Setting the fault starts the count; its first attempt is the next.
  ASSERT_NO_FATAL_FAILURE(Retrain("d0-m0", 0, "2A"));
  // Polls are no attempts, and the far end's attempts do not count.
  for (int poll = 0; poll < 3; ++poll) EXPECT_FALSE(Trained("d0-m0", 1, "3A"));
  // A retraining of the other end must not use up the one failing attempt, so the next check still
  // finds the link down.
  ASSERT_NO_FATAL_FAILURE(Retrain("d0-m0", 1, "3A"));
  EXPECT_FALSE(Trained("d0-m0", 0, "2A"));
  // The second attempt of the end with the fault; one was set to fail, so this one trains the link
  // at both ends.
  ASSERT_NO_FATAL_FAILURE(Retrain("d0-m0", 0, "2A"));
  EXPECT_TRUE(Trained("d0-m0", 0, "2A"));
  EXPECT_TRUE(Trained("d0-m0", 1, "3A"));

  // A gateway link end counts its enables.
  ASSERT_NO_FATAL_FAILURE(
      Post("/machines/d1-m0/gateway-links/L1", R"({"behaviour": "fails_first_attempts", "attempts": 2})"));
  // Starts at 1 because the loop condition makes the first attempt itself. Attempts 1 and 2 fail
  // and raise the count to 2 and 3, attempt 3 succeeds and ends the loop. The bound of 10 ends the
  // test if the link never comes up.
  int attempts = 1;
  while (!BringUpAttempt("d0-m0", "L0", "d1-m0", "L1") && attempts < 10) ++attempts;
  EXPECT_EQ(attempts, 3);
}

TEST_F(LinkModelTest, LinkSetToFailAfterPollsGoesDownUntilRetrained) {
  Start(1, 2);
  ASSERT_NO_FATAL_FAILURE(TrainEveryLink("d0-m0"));
  ASSERT_NO_FATAL_FAILURE(TrainEveryLink("d0-m1"));
  // The fault allows two reports of this end before the link goes down.
  SetFault("d0-m0", 3, "0B", LinkBehaviour::kFailsAfterPolls, 2);
  // Polls of the far end's machine do not count.
  EXPECT_TRUE(Trained("d0-m1", 1, "0B"));
  // This and the next check use the two polls the fault allows; the third one finds the link down.
  EXPECT_TRUE(Trained("d0-m0", 3, "0B"));
  EXPECT_TRUE(Trained("d0-m0", 3, "0B"));
  EXPECT_FALSE(Trained("d0-m0", 3, "0B"));
  // The fault sits on d0-m0's end, but the failure shows at the far end as well.
  EXPECT_FALSE(Trained("d0-m1", 1, "0B"));
  // The controller's retraining: configure the link again and restart it.
  yorngrpc::QcuLinkConfigureRequest configure;
  configure.set_qcu_hw_id(3);
  configure.set_retraining(true);
  configure.add_links()->set_id("0B");
  configure.mutable_links(0)->set_enabled(true);
  yorngrpc::QcuLinkConfigureReply configured;
  ASSERT_TRUE(Agent("d0-m0").qcu->LinkConfigure(CallContext().get(), configure, &configured).ok());
  // Configuring has taken the end out of its failed run but has not started it, so the link is
  // still down until the training call below.
  EXPECT_FALSE(Trained("d0-m1", 1, "0B"));
  yorngrpc::QcuLinkTrainingInitialiseRequest start;
  start.set_qcu_hw_id(3);
  start.add_link_ids("0B");
  yorngrpc::QcuLinkTrainingInitialiseReply started;
  ASSERT_TRUE(Agent("d0-m0").qcu->LinkTrainingInitialise(CallContext().get(), start, &started).ok());
  EXPECT_TRUE(Trained("d0-m0", 3, "0B"));
}

TEST_F(LinkModelTest, GatewayLinkComesUpWhenBothEndsAreEnabledAndAgree) {
  // d0-m0's L0 (cage 9) is cabled to d1-m0's L1 (cage 10), and back.
  Start(2, 1);
  ASSERT_NO_FATAL_FAILURE(AddressPair("d0-m0", "L0", "d1-m0", "L1"));
  SetGatewayLink("d0-m0", "L0", GatewayLinkConfig::GWLCM_ENABLED);
  // One enabled end is not enough, even with matching addresses.
  EXPECT_FALSE(GatewayLinkUp("d0-m0", "L0"));
  SetGatewayLink("d1-m0", "L1", GatewayLinkConfig::GWLCM_ENABLED);
  EXPECT_TRUE(GatewayLinkUp("d0-m0", "L0"));
  EXPECT_TRUE(GatewayLinkUp("d1-m0", "L1"));
  EXPECT_EQ(GatewayLink("d0-m0", "L0").config().mode(), GatewayLinkConfig::GWLCM_ENABLED);
  EXPECT_EQ(GatewayLink("d0-m0", "L0").config().l2_config().vlan_id(), 10U);
  // L1 was never enabled on this machine and is not affected by L0 being up.
  EXPECT_FALSE(GatewayLinkUp("d0-m0", "L1"));

  // The reset is held at the far end, and the near end loses the link too.
  SoftReset("d1-m0", "L1", yorngrpc::GatewayConfigureGwLinkSoftResetRequest::ASSERT);
  EXPECT_FALSE(GatewayLinkUp("d0-m0", "L0"));
  SoftReset("d1-m0", "L1", yorngrpc::GatewayConfigureGwLinkSoftResetRequest::DEASSERT);
  // The far end keeps its mode and addresses through the reset, so nothing has to be configured or
  // enabled again.
  EXPECT_TRUE(GatewayLinkUp("d0-m0", "L0"));

  // Cable 0 of a two-domain fleet of one machine each is d0-m0's cage 9 to
  // d1-m0's cage 10.
  ASSERT_TRUE(PlugCable(fleet_->model(), 0, false));
  EXPECT_FALSE(GatewayLinkUp("d0-m0", "L0"));
  ASSERT_TRUE(PlugCable(fleet_->model(), 0, true));
  // As with the reset, both ends stay enabled while the cable is out, and the link returns with
  // it.
  EXPECT_TRUE(GatewayLinkUp("d0-m0", "L0"));

  // d0-m0 disables its end; the check below looks from d1-m0, which is still enabled.
  SetGatewayLink("d0-m0", "L0", GatewayLinkConfig::GWLCM_DISABLED);
  EXPECT_FALSE(GatewayLinkUp("d1-m0", "L1"));
}

TEST_F(LinkModelTest, GatewayLinkEndsThatDoNotNameEachOtherStayDown) {
  struct Case {
    const char* name;
    // The order in the cases is x's own address, the remote x names, then the same for y. The x
    // end takes VLAN 10 by default, so only y's VLAN varies.
    uint64_t x_local, x_remote, y_local, y_remote;
    uint32_t y_vlan;
  };
  constexpr uint64_t kX = 0x021a'3b4c'5d6f;
  // Exactly one more than kX. In the case where y names kX + 1, y therefore names its own address
  // as its remote.
  constexpr uint64_t kY = 0x021a'3b4c'5d70;
  // In the last case the comparisons alone would pass, as all four addresses are 0 and both VLANs
  // are 10. The link must stay down all the same: addresses that were not set do not count as
  // agreement.
  const Case kCases[] = {
      {"x names another remote", kX, kY + 1, kY, kX, 10},
      {"y names another remote", kX, kY, kY, kX + 1, 10},
      {"remotes only", 0, kY, 0, kX, 10},
      {"different VLANs", kX, kY, kY, kX, 11},
      {"nothing configured", 0, 0, 0, 0, 10},
  };
  Start(2, 1);
  SetGatewayLink("d0-m0", "L0", GatewayLinkConfig::GWLCM_ENABLED);
  SetGatewayLink("d1-m0", "L1", GatewayLinkConfig::GWLCM_ENABLED);
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    ASSERT_NO_FATAL_FAILURE(Address("d0-m0", "L0", c.x_local, c.x_remote));
    ASSERT_NO_FATAL_FAILURE(Address("d1-m0", "L1", c.y_local, c.y_remote, c.y_vlan));
    // Address has just moved both ends to the CONFIGURED mode, so they are enabled again here.
    // Without this each case would be down for want of an enabled end and not because of its
    // addresses.
    SetGatewayLink("d0-m0", "L0", GatewayLinkConfig::GWLCM_ENABLED);
    SetGatewayLink("d1-m0", "L1", GatewayLinkConfig::GWLCM_ENABLED);
    EXPECT_FALSE(GatewayLinkUp("d0-m0", "L0"));
    EXPECT_FALSE(GatewayLinkUp("d1-m0", "L1"));
  }
  // The same two ends with matching addresses come up, which shows that the cases above failed on
  // their addresses and VLAN alone.
  ASSERT_NO_FATAL_FAILURE(Address("d0-m0", "L0", kX, kY));
  ASSERT_NO_FATAL_FAILURE(Address("d1-m0", "L1", kY, kX));
  SetGatewayLink("d0-m0", "L0", GatewayLinkConfig::GWLCM_ENABLED);
  SetGatewayLink("d1-m0", "L1", GatewayLinkConfig::GWLCM_ENABLED);
  EXPECT_TRUE(GatewayLinkUp("d0-m0", "L0"));
}

TEST_F(LinkModelTest, EveryPairOfDomainsOfASwitchedFleetComesUpPortByPort) {
  GeneratorOptions options;
  options.domains = 3;
  options.gateway_topology = GatewayTopology::kSwitched;
  // Started directly because Start takes no gateway topology. control_ stays null, so this test
  // must not call Post.
  fleet_ = StartFleet(GenerateFleet(options));
  ASSERT_NE(fleet_, nullptr);
  // The closing link of the ring over all three domains, then the pair of
  // domains 0 and 2, which are not neighbours: each machine's L0 to the
  // next segment's L1.
  struct Pair {
    const char* x;
    const char* y;
  };
  // Some ends are used twice: d2-m0's L1 belongs to the second and the third pair, and each time
  // it has to reach a different partner through the switch.
  for (Pair pair : {Pair{"d2-m0", "d0-m0"}, Pair{"d0-m0", "d2-m0"}, Pair{"d1-m0", "d2-m0"}}) {
    SCOPED_TRACE(testing::Message() << pair.x << ":L0 -- " << pair.y << ":L1");
    ASSERT_NO_FATAL_FAILURE(AddressPair(pair.x, "L0", pair.y, "L1"));
    SetGatewayLink(pair.x, "L0", GatewayLinkConfig::GWLCM_ENABLED);
    // The addresses already match here, but y's end is not enabled yet.
    EXPECT_FALSE(GatewayLinkUp(pair.x, "L0"));
    SetGatewayLink(pair.y, "L1", GatewayLinkConfig::GWLCM_ENABLED);
    EXPECT_TRUE(GatewayLinkUp(pair.x, "L0"));
    EXPECT_TRUE(GatewayLinkUp(pair.y, "L1"));
    // Both ends are taken down before the next pair, so that its check with a single enabled end
    // starts from a link that is down.
    SetGatewayLink(pair.x, "L0", GatewayLinkConfig::GWLCM_DISABLED);
    SetGatewayLink(pair.y, "L1", GatewayLinkConfig::GWLCM_DISABLED);
  }
  // A cage unplugged from the switch reaches nothing.
  ASSERT_NO_FATAL_FAILURE(AddressPair("d0-m0", "L0", "d1-m0", "L1"));
  SetGatewayLink("d0-m0", "L0", GatewayLinkConfig::GWLCM_ENABLED);
  SetGatewayLink("d1-m0", "L1", GatewayLinkConfig::GWLCM_ENABLED);
  ASSERT_TRUE(GatewayLinkUp("d0-m0", "L0"));
  std::vector<CableState> cables = CableStates(fleet_->model());
  // Looks up the switch cable of d1-m0's cage 10, where its L1 is plugged in, instead of relying
  // on a fixed cable number.
  auto cage_of_d1_l1 = std::find_if(cables.begin(), cables.end(), [](const CableState& cable) {
    return cable.spec.kind == CableKind::kSwitch && cable.spec.a == CableEnd{"d1-m0", 10};
  });
  ASSERT_NE(cage_of_d1_l1, cables.end());
  // The position in the list is the number PlugCable takes.
  ASSERT_TRUE(PlugCable(fleet_->model(), static_cast<size_t>(cage_of_d1_l1 - cables.begin()), false));
  EXPECT_FALSE(GatewayLinkUp("d0-m0", "L0"));
}

TEST_F(LinkModelTest, GatewayLinkFaultsKeepItFromCountingAsUp) {
  Start(2, 1);
  ASSERT_NO_FATAL_FAILURE(AddressPair("d0-m0", "L0", "d1-m0", "L1"));
  SetGatewayLink("d0-m0", "L0", GatewayLinkConfig::GWLCM_ENABLED);
  SetGatewayLink("d1-m0", "L1", GatewayLinkConfig::GWLCM_ENABLED);
  ASSERT_TRUE(SetGatewayLinkFault(fleet_->model(), "d1-m0", "L1", {LinkBehaviour::kNeverTrains}));
  // The fault is on d1-m0's end, and the status is read from d0-m0.
  EXPECT_EQ(GatewayLink("d0-m0", "L0").ready(), GatewayLinkStatus::GW_LINK_READY_STATE_DOWN);

  ASSERT_TRUE(SetGatewayLinkFault(fleet_->model(), "d1-m0", "L1", {LinkBehaviour::kDegraded}));
  // The status is read once and kept, so that both checks below judge the same report.
  GatewayLinkStatus degraded = GatewayLink("d0-m0", "L0");
  EXPECT_EQ(degraded.ready(), GatewayLinkStatus::GW_LINK_READY_STATE_UP);
  // The link is ready, yet a count of at least 2 keeps GatewayLinkUp from taking it as up.
  EXPECT_GE(degraded.link_fail_count(), 2U);

  // Passing through a reset clears the count left by the degraded link, so that the failure
  // further down can be checked as exactly 1.
  SoftReset("d0-m0", "L0", yorngrpc::GatewayConfigureGwLinkSoftResetRequest::ASSERT);
  SoftReset("d0-m0", "L0", yorngrpc::GatewayConfigureGwLinkSoftResetRequest::DEASSERT);
  ASSERT_TRUE(SetGatewayLinkFault(fleet_->model(), "d0-m0", "L0", {LinkBehaviour::kFailsAfterPolls, /*polls=*/1}));
  ASSERT_TRUE(SetGatewayLinkFault(fleet_->model(), "d1-m0", "L1", {LinkBehaviour::kNormal}));
  // Uses the single poll the fault allows; the status read next finds the link down.
  EXPECT_TRUE(GatewayLinkUp("d0-m0", "L0"));
  GatewayLinkStatus failed = GatewayLink("d0-m0", "L0");
  EXPECT_EQ(failed.ready(), GatewayLinkStatus::GW_LINK_READY_STATE_DOWN);
  // A count of 1 is still below the limit of 2, so here it is the ready state that shows the link
  // as down.
  EXPECT_EQ(failed.link_fail_count(), 1U);
  // Leaving a soft reset clears the failure and its count.
  SoftReset("d0-m0", "L0", yorngrpc::GatewayConfigureGwLinkSoftResetRequest::ASSERT);
  SoftReset("d0-m0", "L0", yorngrpc::GatewayConfigureGwLinkSoftResetRequest::DEASSERT);
  // The fault itself is still set, but the link is up again for this poll.
  EXPECT_TRUE(GatewayLinkUp("d0-m0", "L0"));
}

TEST_F(LinkModelTest, AskingWhetherALinkWorksUsesUpNoFault) {
  Start(2, 1);
  ASSERT_NO_FATAL_FAILURE(TrainEveryLink("d0-m0"));
  SetFault("d0-m0", 0, "2A", LinkBehaviour::kFailsAfterPolls, 1);
  ASSERT_NO_FATAL_FAILURE(AddressPair("d0-m0", "L0", "d1-m0", "L1"));
  SetGatewayLink("d0-m0", "L0", GatewayLinkConfig::GWLCM_ENABLED);
  SetGatewayLink("d1-m0", "L1", GatewayLinkConfig::GWLCM_ENABLED);
  ASSERT_TRUE(SetGatewayLinkFault(fleet_->model(), "d0-m0", "L0", {LinkBehaviour::kFailsAfterPolls, 1}));
  // Names the same end as the SetFault call above: machine 0 of the fleet is d0-m0, followed by
  // QCU 0 and its link 2A.
  const QcuLinkEnd qcu_link{0, {0, *QcuLinkIndex("2A")}};
  const GatewayLinkEnd gateway_link{0, 0};
  {
    // The lock is held only inside this block. The status calls below are served from the same
    // model and need its lock, so keeping it would block them.
    auto fleet = fleet_->model().Lock();
    // Five queries against faults that allow a single report: if a query counted as one, the
    // second round would already find the links down.
    for (int i = 0; i < 5; ++i) {
      EXPECT_TRUE(QcuLinkTrained(fleet, qcu_link));
      EXPECT_TRUE(yornsim::GatewayLinkUp(fleet, gateway_link));
    }
  }
  // The first report uses the one poll each fault allows.
  EXPECT_TRUE(Trained("d0-m0", 0, "2A"));
  EXPECT_FALSE(Trained("d0-m0", 0, "2A"));
  // The two QCU statuses above have not touched the gateway fault, which still has its one poll.
  EXPECT_TRUE(GatewayLinkUp("d0-m0", "L0"));
  EXPECT_FALSE(GatewayLinkUp("d0-m0", "L0"));
  // Taken again after the last gRPC call, so holding it to the end of the test blocks nothing.
  auto fleet = fleet_->model().Lock();
  // The queries use up no fault but do see one that has run out, so they agree with the reported
  // status.
  EXPECT_FALSE(QcuLinkTrained(fleet, qcu_link));
  EXPECT_FALSE(yornsim::GatewayLinkUp(fleet, gateway_link));
}

TEST_F(LinkModelTest, SyncPortThatMisreadsABitShowsItInItsInput) {
  // N0 drives bit 0 as false and bit 1 as true, and the fault is applied where S0 reads them.
  // Inverting bit 1 turns true into false and gives false, false. Inverting bit 0 turns false into
  // true and leaves bit 1, giving true, true. A stuck bit reads as its set value whatever is
  // driven.
  struct Case {
    const char* behaviour;
    bool bit0;
    bool bit1;
  };
  // d0-m0 drives bit1 only on N0, which is cabled to d0-m1's S0.
  const Case kCases[] = {
      {R"({"behaviour": "inverted", "bit": 1})", false, false},
      {R"({"behaviour": "inverted", "bit": 0})", true, true},
      {R"({"behaviour": "stuck", "bit": 0, "value": true})", true, true},
      {R"({"behaviour": "stuck", "bit": 1, "value": false})", false, false},
      {R"({"behaviour": "normal"})", false, true},
  };
  Start(1, 2);
  for (const char* machine : {"d0-m0", "d0-m1"}) {
    yorngrpc::GatewayConfigureSyncRequest request;
    // OverrideSync is refused outside this mode, so the mode has to be set before the outputs are
    // forced below.
    request.mutable_sync()->set_mode(yorngrpc::OVERRIDE);
    yorngrpc::GatewayConfigureSyncReply reply;
    ASSERT_TRUE(Agent(machine).gateway->ConfigureSync(CallContext().get(), request, &reply).ok());
  }
  // Sent once before the loop. The forced output stays as it is, so each case changes only how S0
  // reads it.
  yorngrpc::GatewayOverrideSyncRequest drive;
  (*drive.mutable_ports())["N0"].mutable_out()->set_bit1(true);
  yorngrpc::GatewayOverrideSyncReply driven;
  ASSERT_TRUE(Agent("d0-m0").gateway->OverrideSync(CallContext().get(), drive, &driven).ok());
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.behaviour);
    ASSERT_NO_FATAL_FAILURE(Post("/machines/d0-m1/sync-ports/S0", c.behaviour));
    yorngrpc::GatewaySyncPortBitState in = Gateway("d0-m1").sync().ports().at("S0").in();
    EXPECT_EQ(in.bit0(), c.bit0);
    EXPECT_EQ(in.bit1(), c.bit1);
    // The port's own outputs and the other ports are not touched.
    EXPECT_FALSE(Gateway("d0-m1").sync().ports().at("S1").in().bit1());
  }
  ASSERT_NO_FATAL_FAILURE(Post("/machines/d0-m1/sync-ports/*", R"({"behaviour": "stuck", "bit": 0, "value": true})"));
  // W1 has the bit set by its own fault alone, as no test step drives it.
  EXPECT_TRUE(Gateway("d0-m1").sync().ports().at("W1").in().bit0());
  // A sync port has only bits 0 and 1.
  EXPECT_EQ(control_->Post("/machines/d0-m1/sync-ports/S0", R"({"behaviour": "stuck", "bit": 2, "value": true})"), 400);
  // Unlike the unknown QCU above, which gives 404, an unknown port name is answered with 400.
  EXPECT_EQ(control_->Post("/machines/d0-m1/sync-ports/S9", R"({"behaviour": "normal"})"), 400);
}

TEST_F(LinkModelTest, SyncOutputAppearsAtTheFarEndOfItsCable) {
  Start(1, 2);
  for (const char* machine : {"d0-m0", "d0-m1"}) {
    yorngrpc::GatewayConfigureSyncRequest request;
    request.mutable_sync()->set_mode(yorngrpc::OVERRIDE);
    request.mutable_sync()->set_packetized_sync(true);
    yorngrpc::GatewayConfigureSyncReply reply;
    ASSERT_TRUE(Agent(machine).gateway->ConfigureSync(CallContext().get(), request, &reply).ok());
  }
  // d0-m0's N0 is cabled to d0-m1's S0.
  yorngrpc::GatewayOverrideSyncRequest override_request;
  (*override_request.mutable_ports())["N0"].mutable_out()->set_bit1(true);
  yorngrpc::GatewayOverrideSyncReply override_reply;
  ASSERT_TRUE(Agent("d0-m0").gateway->OverrideSync(CallContext().get(), override_request, &override_reply).ok());

  yorngrpc::GatewaySyncStatus near = Gateway("d0-m0").sync();
  EXPECT_EQ(near.mode(), yorngrpc::OVERRIDE);
  // The driving port reports the forced bit as its own output.
  EXPECT_TRUE(near.ports().at("N0").out().bit1());
  yorngrpc::GatewaySyncStatus far = Gateway("d0-m1").sync();
  // The status lists all eight ports, including those that nothing drives.
  EXPECT_EQ(far.ports().size(), 8U);
  EXPECT_FALSE(far.ports().at("S0").in().bit0());
  EXPECT_TRUE(far.ports().at("S0").in().bit1());
  EXPECT_FALSE(far.ports().at("S1").in().bit1());
  // The bit travels along its cable only: the driver's own S0 does not see what its N0 sends out.
  EXPECT_FALSE(near.ports().at("S0").in().bit1());

  // Leaving the override mode releases the outputs.
  yorngrpc::GatewayConfigureSyncRequest y2;
  // Only d0-m0 changes its mode; d0-m1 stays in OVERRIDE and just sees the bit vanish from its
  // input.
  y2.mutable_sync()->set_mode(yorngrpc::Y2_NSEW);
  yorngrpc::GatewayConfigureSyncReply y2_reply;
  ASSERT_TRUE(Agent("d0-m0").gateway->ConfigureSync(CallContext().get(), y2, &y2_reply).ok());
  EXPECT_FALSE(Gateway("d0-m1").sync().ports().at("S0").in().bit1());
  // The same request was accepted earlier; the only difference is that the machine has left the
  // OVERRIDE mode.
  grpc::Status refused = Agent("d0-m0").gateway->OverrideSync(CallContext().get(), override_request, &override_reply);
  EXPECT_EQ(refused.error_code(), grpc::StatusCode::FAILED_PRECONDITION);
}

}  // namespace
}  // namespace qavo::yornsim
