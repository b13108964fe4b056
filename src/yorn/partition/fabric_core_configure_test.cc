// The configure sequence against the simulated fleet: partitions of one,
// two and three segments end ready with their QCUoF services running, in
// the order the machines need (every soft-reset assert before any release,
// the services after the detach, the descriptions, the QCU training and
// the readiness check one machine after the other), and every way it fails
// after the attach leaves the QCUs detached.
#include <fmt/format.h>
#include <fmt/ranges.h>
#include <gmock/gmock.h>
#include <grpcpp/support/status.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <functional>
#include <ostream>
#include <string>
#include <vector>

#include "agent/call_queue.h"
#include "testing/fleet/partition_fleet_testing.h"
#include "testing/process/started_outcome_testing.h"
#include "yorn-sim/control/overrides.h"
#include "yorn/partition/partition_steps.h"

namespace qavo::test {
namespace {

using fabric::ConfigureMode;
using fabric::GatewayRouting;
using testing::Each;
using testing::ElementsAre;
using testing::EndsWith;
using testing::HasSubstr;
using testing::IsEmpty;
using testing::SizeIs;

// Checks shared by the configure tests. Both helpers look at the fleet and its journal after the
// configure has returned, so a test calls them only once its own assertion on the result has
// passed.
class ConfigurePartitionTest : public PartitionFleetTest {
 protected:
  // The states are compared machine by machine with non-fatal expectations, so one bad machine
  // does not hide the next. ElementsAre fixes the number and order of the services too: a missing
  // service or a fifth one fails as surely as one that is not ready.
  void ExpectReadyWithServices(const std::vector<std::string>& machines) {
    for (const std::string& machine : machines) {
      SCOPED_TRACE(machine);
      EXPECT_EQ(QcuStates(machine), Every(kReady, kDetached));
      EXPECT_THAT(ServiceStates(machine), ElementsAre(std::pair(0u, "STATE_READY"), std::pair(1u, "STATE_READY"),
                                                      std::pair(2u, "STATE_READY"), std::pair(3u, "STATE_READY")));
    }
  }

  // The configure's soft reset asserted on every machine before it released
  // any, and released every machine before the first gateway
  // configuration; the services come after the last detach.
  void ExpectSequenceOrder(std::size_t machines) {
    // The first gateway configuration is the cut: soft resets journaled after it do not count as
    // the configure's opening reset. The range must not be empty, as std::ranges::min has no
    // answer for an empty one, so this helper is for runs that did configure their gateways.
    const std::uint64_t first_configure = std::ranges::min(Seqs("GatewayService/Configure"));
    auto before_configure = [&](std::vector<std::uint64_t> seqs) {
      // The sequences are taken by value, so the trimming works on a copy. With the first
      // configuration at 9, the numbers 3, 5 and 12 become 3 and 5.
      std::erase_if(seqs, [&](std::uint64_t seq) { return seq > first_configure; });
      return seqs;
    };
    // The quotes belong to the text searched for: DEASSERT contains ASSERT, so the bare word would
    // count the releases as asserts as well.
    const auto asserts = before_configure(Seqs("GatewayService/ConfigureGatewayLinkSoftReset", "\"ASSERT\""));
    const auto releases = before_configure(Seqs("GatewayService/ConfigureGatewayLinkSoftReset", "DEASSERT"));
    // One assert and one release for each machine. The fatal checks also keep empty ranges away
    // from the max and min below; they leave this helper only, not the test that called it.
    ASSERT_EQ(asserts.size(), machines);
    ASSERT_EQ(releases.size(), machines);
    // The latest assert against the earliest release covers every pair of machines at once:
    // asserts at 3 and 4 with releases at 5 and 6 pass, while asserts at 3 and 5 with a release at
    // 4 fail.
    EXPECT_LT(std::ranges::max(asserts), std::ranges::min(releases));
    const auto detaches = Seqs("QcuService/Detach");
    const auto services = Seqs("ServiceService/Configure");
    ASSERT_EQ(detaches.size(), machines);
    ASSERT_FALSE(services.empty());
    // The same comparison for the services: no service request may come before the last machine
    // has been sent its detach.
    EXPECT_LT(std::ranges::max(detaches), std::ranges::min(services));
  }
};

// Runs the one-segment and two-segment configures once for each platform. The parameter is a plain
// int because it is handed to the generator's platform option as it is; the name generator below
// casts it back to the enum.
class ConfigureOnEveryPlatformTest : public ConfigurePartitionTest, public testing::WithParamInterface<int> {};

TEST_P(ConfigureOnEveryPlatformTest, OneSegmentEndsReadyWithItsServicesConfigured) {
  yornsim::GeneratorOptions options;
  options.machines_per_domain = 2;
  options.platform = GetParam();
  ASSERT_NO_FATAL_FAILURE(StartPartitionFleet(options));
  // The inner list is a segment: both machines in one list make one segment of two machines, where
  // {{a}, {b}} would make two segments of one.
  const fabric::Partition partition = ConfigurablePartition({{Machine(0), Machine(1)}});

  ASSERT_TRUE(core_->ConfigurePartition(Context::Background(), partition, ConfigureMode::QCUOF).has_value())
      << log_.Text();

  // Ready and detached together show that the sequence went to its end: the readiness check runs
  // while the QCUs are still attached, and the detach follows it.
  ExpectReadyWithServices({Machine(0), Machine(1)});
  ExpectSequenceOrder(2);
  // One segment: its gateway links are soft-reset but never brought up.
  EXPECT_THAT(Seqs("GatewayService/ConfigureGatewayLink"), IsEmpty());
}

TEST_P(ConfigureOnEveryPlatformTest, TwoSegmentsJoinedByGatewayLinksEndReady) {
  yornsim::GeneratorOptions options;
  options.domains = 2;
  options.platform = GetParam();
  ASSERT_NO_FATAL_FAILURE(StartPartitionFleet(options));
  // One machine from each domain, each a segment of its own, so the segments can reach each other
  // only over gateway links.
  const fabric::Partition partition = ConfigurablePartition({{"d0-m0"}, {"d1-m0"}}, GatewayRouting::GWRING);

  ASSERT_TRUE(core_->ConfigurePartition(Context::Background(), partition, ConfigureMode::QCUOF).has_value())
      << log_.Text();

  ExpectReadyWithServices({"d0-m0", "d1-m0"});
  ExpectSequenceOrder(2);
  // The counterpart of the one-segment test: here the links have to be brought up. Both tests rely
  // on the method name being matched whole, since the soft-reset method begins with the same
  // words.
  EXPECT_THAT(Seqs("GatewayService/ConfigureGatewayLink"), testing::Not(IsEmpty()));
}

INSTANTIATE_TEST_SUITE_P(Platforms, ConfigureOnEveryPlatformTest,
                         testing::Values(yorngrpc::PT_QCUM_P1, yorngrpc::PT_QCUM_P2, yorngrpc::PT_QCUM_P2W),
                         [](const testing::TestParamInfo<int>& param_info) {
                           // The enum's name becomes the test's suffix, as in PT_QCUM_P1.
                           // GoogleTest takes only letters, digits and underscores there, and the
                           // suffixes must differ from each other.
                           const auto platform = static_cast<yorngrpc::Platform>(param_info.param);
                           return std::string(yorngrpc::Platform_Name(platform));
                         });

// Joins three segments through the simulated gateway switch rather than by direct links. The
// fleet's switched topology and the partition's SWRING routing are chosen together here.
TEST_F(ConfigurePartitionTest, ThreeSegmentRingThroughTheGatewaySwitchEndsReady) {
  yornsim::GeneratorOptions options;
  options.domains = 3;
  options.gateway_topology = yornsim::GatewayTopology::kSwitched;
  ASSERT_NO_FATAL_FAILURE(StartPartitionFleet(options));
  const fabric::Partition partition = ConfigurablePartition({{"d0-m0"}, {"d1-m0"}, {"d2-m0"}}, GatewayRouting::SWRING);

  ASSERT_TRUE(core_->ConfigurePartition(Context::Background(), partition, ConfigureMode::RELEASE).has_value())
      << log_.Text();

  // The list holds character pointers, so the loop variable is a string made for each of them, not
  // a reference into the list.
  for (const std::string machine : {"d0-m0", "d1-m0", "d2-m0"}) EXPECT_EQ(QcuStates(machine), Every(kReady, kDetached));
  // Release mode configures no QCUoF service.
  EXPECT_THAT(Seqs("ServiceService/Configure"), IsEmpty());
}

TEST_F(ConfigurePartitionTest, TrainingModeStopsAfterTheQcuTrainingAndDetaches) {
  yornsim::GeneratorOptions options;
  options.domains = 2;
  ASSERT_NO_FATAL_FAILURE(StartPartitionFleet(options));
  // Two segments on purpose: with one there would be no gateway link to bring up, and the check
  // below that ConfigureGatewayLink was not sent would prove nothing.
  const fabric::Partition partition = ConfigurablePartition({{"d0-m0"}, {"d1-m0"}}, GatewayRouting::GWRING);

  // Stopping early counts as success in training mode, so the result alone does not tell how far
  // the sequence went; the states and the journal below do.
  ASSERT_TRUE(core_->ConfigurePartition(Context::Background(), partition, ConfigureMode::TRAINING).has_value())
      << log_.Text();

  for (const std::string machine : {"d0-m0", "d1-m0"}) {
    // The QCUs stay in link training, short of ready, and yet they are detached: the early end
    // goes through the same detach as a full run.
    EXPECT_EQ(QcuStates(machine), Every("CONFIGURE_STATE_LINK_TRAINING", kDetached));
  }
  // Requests a longer sequence would send after the QCU training. Any one of them in the journal
  // means that the mode did not stop the sequence where it should.
  for (const std::string method : {"GatewayService/ConfigureGatewayLink", "QcuService/LinkTrainingFinalise",
                                   "QcuService/Ready", "ServiceService/Configure"}) {
    EXPECT_THAT(Seqs(method), IsEmpty()) << method;
  }
}

// Declared ahead because the two types need each other: a failure case holds a function that takes
// the fixture, and the fixture is parameterized on the failure case. A reference to the incomplete
// type is enough for the function's signature.
class ConfigureFailureTest;

// What a configure that fails meets, and what it must say.
struct FailureCase {
  // Becomes the test's suffix, so it must be unique among the cases and hold only letters, digits
  // and underscores.
  std::string name;
  // Run after the fleet has started and before the configure, since the faults are set on the
  // running fleet and its model.
  std::function<void(ConfigureFailureTest&)> inject;
  // The whole message, compared for equality and not as a part of it.
  std::string error;
  // Whether the sequence got as far as attaching (and so detaching).
  bool attached = true;

  // Found by GoogleTest through the argument's type; without it a failing case would be printed as
  // raw bytes.
  friend void PrintTo(const FailureCase& c, std::ostream* os) { *os << c.name; }
};

// The helpers that set up a failure are public because the cases call them from lambdas outside
// the class.
class ConfigureFailureTest : public ConfigurePartitionTest, public testing::WithParamInterface<FailureCase> {
 public:
  // The call itself fails. The steps differ in how they report that: the attach wraps the agent's
  // error in a text of its own, while the QCU training hands it on as it came.
  void Refuse(const std::string& machine, const std::string& method) {
    SetFault(machine, method, grpc::StatusCode::INTERNAL);
  }
  void Override(const std::string& machine, std::uint32_t hw_id, std::int32_t arch_id) {
    // Starts from the QCU's own description and changes the architecture alone, because the
    // override takes a whole description: a fresh one would lose the other fields. The call to
    // at() throws for a hardware id that the machine does not have.
    yornsim::QcuSpec description = yornsim::MachineSpecOf(fleet_->model(), machine).value().qcus.at(hw_id);
    description.arch_id = arch_id;
    yornsim::QcuOverride change;
    change.description = description;
    ASSERT_TRUE(yornsim::OverrideQcu(fleet_->model(), machine, hw_id, change).has_value());
  }
  // The agent says yes to the call without carrying it out. The step that sent it therefore
  // succeeds, and the failure can only come to light in a later step that reads the state back.
  void AcknowledgeOnly(const std::string& machine, const std::string& method) {
    yornsim::FaultRule rule;
    rule.machine = machine;
    rule.method = method;
    rule.shape.acknowledge_only = true;
    ASSERT_TRUE(fleet_->SetFault(std::move(rule)).has_value());
  }
  // No call is refused here: the links themselves do not come up, so the sequence has to learn of
  // it from the training's result.
  void NeverTrains(const std::string& machine) {
    ASSERT_TRUE(yornsim::SetQcuLinkFault(fleet_->model(), machine, std::nullopt, yornsim::kEvery,
                                         {.behaviour = yornsim::LinkBehaviour::kNeverTrains})
                    .has_value());
  }
};

TEST_P(ConfigureFailureTest, GivesTheStepsTextAndLeavesNoQcuAttached) {
  yornsim::GeneratorOptions options;
  options.machines_per_domain = 2;
  ASSERT_NO_FATAL_FAILURE(StartPartitionFleet(options));
  // A fatal assertion inside a helper only returns from that helper. The wrapper ends the test
  // here, before it could configure a fleet that lacks its fault.
  ASSERT_NO_FATAL_FAILURE(GetParam().inject(*this));

  const Result<void> configured = core_->ConfigurePartition(
      Context::Background(), ConfigurablePartition({{Machine(0), Machine(1)}}), ConfigureMode::QCUOF);

  ASSERT_FALSE(configured.has_value());
  EXPECT_EQ(configured.error().message(), GetParam().error);
  // One detach for each of the two machines, or none. In the Attach case machine 1 refused its
  // attach, and the detach is still sent to both.
  EXPECT_THAT(Seqs("QcuService/Detach"), SizeIs(GetParam().attached ? 2 : 0));
  if (!GetParam().attached) {
    EXPECT_THAT(Seqs("QcuService/Attach"), IsEmpty());
  }
  // Only the end of each state text is compared, where the attach state stands: how far the
  // configuration came depends on the case.
  for (const std::string& machine : {Machine(0), Machine(1)}) {
    EXPECT_THAT(QcuStates(machine), Each(EndsWith(kDetached))) << machine;
  }
  // The services are configured only after a sequence that succeeded.
  EXPECT_THAT(Seqs("ServiceService/Configure"), IsEmpty());
}

// Builds the readiness error for a machine whose four QCUs stayed behind, in hardware id order and
// parted by spaces: for d0-m1 the list opens with d0-m1:0 and closes with d0-m1:3. They read as
// attached because the check looks at them before the detach.
std::string NotReady(const std::string& machine) {
  std::vector<std::string> qcus;
  for (int hw_id = 0; hw_id < 4; ++hw_id) {
    qcus.push_back(fmt::format("{}:{} (configState: CONFIGURE_STATE_LINK_TRAINING, attachState: ATTACH_STATE_ATTACHED)",
                               machine, hw_id));
  }
  return fmt::format("QCUs did not become ready: [{}]", fmt::join(qcus, " "));
}

// The cases break the sequence at different steps. The architecture mismatch gives QCU 2 of
// machine 1 another architecture than its neighbours and is the one case found before the attach,
// hence its false. QcuNotReady has machine 1 acknowledge Ready without acting on it, so the
// readiness check is what fails.
INSTANTIATE_TEST_SUITE_P(
    Steps, ConfigureFailureTest,
    testing::Values(
        FailureCase{"Attach", [](ConfigureFailureTest& test) { test.Refuse(Machine(1), "QcuService/Attach"); },
                    "agent d0-m1: error attaching to QCUs rpc error: code = Internal desc = (Agent d0-m1: qcu_attach: "
                    "simulated failure)"},
        FailureCase{"ArchitectureMismatch", [](ConfigureFailureTest& test) { test.Override(Machine(1), 2, 1); },
                    "all QCUs in partition must have same architecture", false},
        FailureCase{"QcuTraining", [](ConfigureFailureTest& test) { test.Refuse(Machine(0), "QcuService/Training"); },
                    "(Agent d0-m0: qcu_training: simulated failure)"},
        FailureCase{"QcuLinkTraining", [](ConfigureFailureTest& test) { test.NeverTrains(Machine(1)); },
                    "failed to train QCU links"},
        FailureCase{"QcuNotReady",
                    [](ConfigureFailureTest& test) { test.AcknowledgeOnly(Machine(1), "QcuService/Ready"); },
                    NotReady(Machine(1))}),
    [](const testing::TestParamInfo<FailureCase>& param_info) { return param_info.param.name; });

// Declared ahead for the same reason as the failure fixture: the step's function takes the
// fixture, which is parameterized on the step.
class InTurnStepTest;

// A step of the configure sequence that asks one machine after the other:
// the request it sends each machine and how the test runs it.
struct InTurnStep {
  std::string name;
  // The method to delay or refuse, and the one whose requests are then looked up in the journal.
  std::string method;
  // The agent operation, as its errors name it.
  std::string operation;
  // Runs the step and returns its outcome, either inside a training-mode configure or on its own.
  // It must send the method once to each machine, since the tests compare the complete list of
  // machines asked.
  std::function<Result<void>(InTurnStepTest&)> run;

  friend void PrintTo(const InTurnStep& c, std::ostream* os) { *os << c.name; }
};

// Four machines in one segment, asked in the order d0-m0 to d0-m3.
class InTurnStepTest : public ConfigurePartitionTest, public testing::WithParamInterface<InTurnStep> {
 public:
  static constexpr int kMachines = 4;
  // How long each machine holds back its answer, and so the least gap between two requests if they
  // really follow one another.
  static constexpr std::chrono::milliseconds kReplyDelay{100};

  void SetUp() override {
    yornsim::GeneratorOptions options;
    options.machines_per_domain = kMachines;
    // A fatal failure leaves SetUp here, before the partition is built on a fleet that did not
    // start; GoogleTest then skips the test body.
    ASSERT_NO_FATAL_FAILURE(StartPartitionFleet(options));
    partition_ = ConfigurablePartition({{Machine(0), Machine(1), Machine(2), Machine(3)}});
  }

  // The sequence up to its QCU training, which asks for the descriptions
  // first.
  Result<void> ConfigureForTraining() {
    // Training mode ends with the QCU training, so one run serves both the platform check and the
    // training step, and nothing after them can blur the outcome.
    return core_->ConfigurePartition(Context::Background(), partition_, ConfigureMode::TRAINING);
  }

  // The readiness check on its own, every QCU reporting ready: in the
  // sequence the QCU-link training before it asks for the same status.
  Result<void> CheckReadiness() {
    for (int machine = 0; machine < kMachines; ++machine) {
      // Only the configuration state is set, directly in the model, so the check finds ready QCUs
      // although no configure has run.
      yornsim::QcuOverride ready;
      ready.config_state = yorngrpc::CONFIGURE_STATE_READY;
      for (std::uint32_t hw_id = 0; hw_id < 4; ++hw_id) {
        // A non-fatal expectation because this method returns a value: GoogleTest's fatal
        // assertions work only in functions that return void.
        EXPECT_TRUE(yornsim::OverrideQcu(fleet_->model(), Machine(machine), hw_id, ready).has_value());
      }
    }
    return partition_steps::IsPartitionReady(*core_, Context::Background(), partition_);
  }

  fabric::Partition partition_;
};

TEST_P(InTurnStepTest, EachMachineIsAskedOnlyOnceTheOneBeforeHasAnswered) {
  for (int machine = 0; machine < kMachines; ++machine) {
    // An OK status with a delay: the machine answers normally, only late. Requests sent side by
    // side would arrive almost together, whereas requests sent in turn are at least 100 ms apart.
    SetFault(Machine(machine), GetParam().method, grpc::StatusCode::OK, kReplyDelay);
  }

  const Result<void> outcome = GetParam().run(*this);

  ASSERT_TRUE(outcome.has_value()) << outcome.error().message();
  // Fixes the order and also that each machine is asked once. It shows that there were four
  // requests, too, without which the check of the gaps could pass on an empty list.
  EXPECT_THAT(MachinesAsked(GetParam().method), ElementsAre(Machine(0), Machine(1), Machine(2), Machine(3)));
  EXPECT_THAT(GapsBetween(GetParam().method), Each(testing::Ge(kReplyDelay)));
}

TEST_P(InTurnStepTest, TheFirstRefusalEndsTheStepBeforeTheNextMachineIsAsked) {
  // The second of four machines refuses, so one run shows both sides: machine 0 was asked before
  // the failure, and machines 2 and 3 must not be asked after it.
  SetFault(Machine(1), GetParam().method, grpc::StatusCode::INTERNAL);

  const Result<void> outcome = GetParam().run(*this);

  ASSERT_FALSE(outcome.has_value());
  EXPECT_EQ(outcome.error().code(), grpc::StatusCode::INTERNAL);
  // The agent's error comes through unwrapped, with its code kept. For the training step it reads
  // "(Agent d0-m1: qcu_training: simulated failure)".
  EXPECT_EQ(outcome.error().message(), fmt::format("(Agent d0-m1: {}: simulated failure)", GetParam().operation));
  // The list ends with the machine that refused.
  EXPECT_THAT(MachinesAsked(GetParam().method), ElementsAre(Machine(0), Machine(1)));
}

INSTANTIATE_TEST_SUITE_P(Steps, InTurnStepTest,
                         testing::Values(InTurnStep{"PlatformCheck", "InfoService/GetInfo", "get_info",
                                                    [](InTurnStepTest& test) { return test.ConfigureForTraining(); }},
                                         InTurnStep{"QcuTraining", "QcuService/Training", "qcu_training",
                                                    [](InTurnStepTest& test) { return test.ConfigureForTraining(); }},
                                         InTurnStep{"ReadinessCheck", "QcuService/GetQCUStatus", "get_qcu_status",
                                                    [](InTurnStepTest& test) { return test.CheckReadiness(); }}),
                         [](const testing::TestParamInfo<InTurnStep>& param_info) { return param_info.param.name; });

TEST_F(ConfigurePartitionTest, GatewayLinksThatStayDownFailTheConfigure) {
  yornsim::GeneratorOptions options;
  options.domains = 2;
  ASSERT_NO_FATAL_FAILURE(StartPartitionFleet(options));
  // Only the links of d1-m0 are kept from training, yet both machines must end up detached.
  ASSERT_TRUE(yornsim::SetGatewayLinkFault(fleet_->model(), "d1-m0", yornsim::kEvery,
                                           {.behaviour = yornsim::LinkBehaviour::kNeverTrains})
                  .has_value());

  const Result<void> configured = core_->ConfigurePartition(
      Context::Background(), ConfigurablePartition({{"d0-m0"}, {"d1-m0"}}, GatewayRouting::GWRING),
      ConfigureMode::QCUOF);

  ASSERT_FALSE(configured.has_value());
  EXPECT_EQ(configured.error().message(), "2 gateway link(s) couldn't be brought up");
  for (const std::string machine : {"d0-m0", "d1-m0"}) {
    EXPECT_THAT(QcuStates(machine), Each(EndsWith(kDetached))) << machine;
  }
}

TEST_F(ConfigurePartitionTest, PastItsDeadlineTheDetachCannotReachTheAgents) {
  yornsim::GeneratorOptions options;
  options.machines_per_domain = 2;
  ASSERT_NO_FATAL_FAILURE(StartPartitionFleet(options));
  // The teardown request is left without an answer, so nothing but the context's deadline can end
  // the step. The empty braces stand for no delay.
  SetFault(Machine(0), "QcuService/Teardown", grpc::StatusCode::OK, {}, /*hang=*/true);

  // The one second covers the whole sequence and not a single call, so it has already run out when
  // the detach is tried.
  const Result<void> configured =
      core_->ConfigurePartition(Context::Background().WithTimeout(std::chrono::seconds(1)),
                                ConfigurablePartition({{Machine(0), Machine(1)}}), ConfigureMode::QCUOF);

  ASSERT_FALSE(configured.has_value());
  EXPECT_EQ(configured.error().message(),
            "agent d0-m0: error tearing down QCUs rpc error: code = DeadlineExceeded desc = (Agent d0-m0: "
            "qcu_teardown: Deadline Exceeded)");
  // The detach is tried with the sequence's expired context: the QCUs stay
  // attached until a later teardown or configure.
  EXPECT_THAT(Seqs("QcuService/Detach"), IsEmpty());
  // Machine 1 did nothing wrong and is still attached: it pays for the deadline that machine 0
  // used up.
  EXPECT_THAT(QcuStates(Machine(1)), Each(EndsWith("ATTACH_STATE_ATTACHED")));
}

TEST_F(ConfigurePartitionTest, TheStartedSequenceHandsOnWhatTheSynchronousOneReturns) {
  yornsim::GeneratorOptions options;
  options.machines_per_domain = 2;
  ASSERT_NO_FATAL_FAILURE(StartPartitionFleet(options));
  const fabric::Partition partition = ConfigurablePartition({{Machine(0), Machine(1)}});
  // The failure comes first and the success second on the same fleet, so the second case also
  // shows that a failed sequence does not stand in the way of a later one.
  const struct {
    std::string refused;  // the method machine 0 refuses, if any
    std::string error;    // empty for a success
  } cases[] = {
      {"QcuService/Training", "(Agent d0-m0: qcu_training: simulated failure)"},
      {"", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.refused);
    // Both must be emptied for each case. A kept journal would count four detaches in the second
    // case instead of two, and a kept fault would make it fail.
    fleet_->journal().Clear();
    fleet_->faults().Clear();
    if (!c.refused.empty()) SetFault(Machine(0), c.refused, grpc::StatusCode::INTERNAL);
    const StartedOutcome<void> configured;

    core_->StartConfigurePartition(Context::Background(), partition, ConfigureMode::QCUOF, configured.Receiver());

    // Two layers to tell apart: the optional says whether the sequence handed on an outcome at
    // all, and the result inside it says whether that was a success.
    const std::optional<Result<void>> outcome = configured.Wait();
    ASSERT_TRUE(outcome.has_value());
    // The arrow reaches through the optional, so this has_value() is the result's own. A success
    // is mapped to the empty text, which is what its case expects.
    EXPECT_EQ(outcome->has_value() ? "" : outcome->error().message(), c.error);
    EXPECT_THAT(Seqs("QcuService/Detach"), SizeIs(2));
    if (c.error.empty()) ExpectReadyWithServices({Machine(0), Machine(1)});
  }
}

TEST_F(ConfigurePartitionTest, TheStartedSequenceReturnsBeforeAHungMachineAnswers) {
  yornsim::GeneratorOptions options;
  options.machines_per_domain = 2;
  ASSERT_NO_FATAL_FAILURE(StartPartitionFleet(options));
  SetFault(Machine(1), "QcuService/Teardown", grpc::StatusCode::OK, {}, /*hang=*/true);
  const fabric::Partition partition = ConfigurablePartition({{Machine(0), Machine(1)}});
  const Context ctx = Context::Background().WithCancel();
  const StartedOutcome<void> configured;

  core_->StartConfigurePartition(ctx, partition, ConfigureMode::QCUOF, configured.Receiver());

  // Waits until the request has reached the machine. Without this the check below could pass
  // merely because the sequence had not come that far.
  ASSERT_TRUE(WaitUntil([&] { return Received(Machine(1), "QcuService/Teardown") == 1; }, std::chrono::seconds(30)));
  // The start call has returned while the teardown is still unanswered, so it cannot have waited
  // for the machine.
  EXPECT_FALSE(configured.Ended());
  // The machine will not answer by itself; cancelling the shared context is what lets the sequence
  // end and the wait below return.
  ctx.Cancel();
  const std::optional<Result<void>> outcome = configured.Wait();
  ASSERT_TRUE(outcome.has_value());
  ASSERT_FALSE(outcome->has_value());
  // Compared only up to the status code, which tells the cancelled call from a refused one.
  EXPECT_THAT(outcome->error().message(), HasSubstr("agent d0-m1: error tearing down QCUs rpc error: code = Canceled"));
}

TEST_F(ConfigurePartitionTest, SequencesWaitingForHungMachinesHoldNoThread) {
  // More sequences than the agent calls have threads, each held by a
  // machine that never answers its teardown: every one of them gets there.
  constexpr std::size_t kSequences = CallQueue::kDefaultThreads + 2;
  yornsim::GeneratorOptions options;
  // One machine for each sequence, so that none of them waits for another's machine.
  options.machines_per_domain = static_cast<int>(kSequences);
  ASSERT_NO_FATAL_FAILURE(StartPartitionFleet(options));
  // Filled completely before the first sequence starts: a push_back that grew the vector later
  // would move partitions that sequences were already using.
  std::vector<fabric::Partition> partitions;
  for (std::size_t i = 0; i < kSequences; ++i) {
    SetFault(Machine(static_cast<int>(i)), "QcuService/Teardown", grpc::StatusCode::OK, {}, /*hang=*/true);
    partitions.push_back(ConfigurablePartition({{Machine(static_cast<int>(i))}}));
  }
  const Context ctx = Context::Background().WithCancel();
  std::vector<StartedOutcome<void>> configured(kSequences);

  for (std::size_t i = 0; i < kSequences; ++i) {
    core_->StartConfigurePartition(ctx, partitions[i], ConfigureMode::QCUOF, configured[i].Receiver());
  }

  // Were a thread held for each waiting sequence, no more teardowns than there are threads could
  // arrive, two short of this count. The expectation is not fatal, so the cancel and the waits
  // below still run before the partitions are destroyed.
  EXPECT_TRUE(WaitUntil([&] { return Seqs("QcuService/Teardown").size() == kSequences; }, std::chrono::seconds(30)))
      << Seqs("QcuService/Teardown").size() << " of " << kSequences << " sequences reached their teardown";
  EXPECT_TRUE(std::ranges::none_of(configured, [](const auto& each) { return each.Ended(); }));
  // The sequences share this context, so one cancel ends them together.
  ctx.Cancel();
  for (const StartedOutcome<void>& each : configured) {
    // Each outcome is waited for, so no sequence is still under way when the partitions and the
    // receivers' objects go out of scope.
    const std::optional<Result<void>> outcome = each.Wait();
    ASSERT_TRUE(outcome.has_value());
    EXPECT_FALSE(outcome->has_value());
  }
}

}  // namespace
}  // namespace qavo::test
