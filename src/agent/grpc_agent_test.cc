/*
 * Drives GrpcAgent against one simulated machine and checks the results, the error texts, the log
 * records and the calls that the machine received. The fixture owns the fleet, the recording
 * logger and the call queue. A test typically sets a version or a fault on the fleet, takes a
 * journal mark, runs operations and reads the journal after that mark. An agent must be dialled
 * before it can call, and the mark must be taken right before the operation under test, or earlier
 * traffic is counted with it. The later tests start operations without waiting and collect their
 * outcomes through completions.
 */
#include "agent/grpc_agent.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <gmock/gmock.h>
#include <grpcpp/support/status.h>
#include <gtest/gtest.h>

#include "agent/call_queue.h"
#include "agent/grpc_errors.h"
#include "base/async/completion.h"
#include "base/async/task_group.h"
#include "schema/message_text.h"
#include "testing/mocks/recording_logger_testing.h"
#include "testing/process/wait_until_testing.h"
#include "yorn-sim/test_support.h"

namespace qavo {
namespace {

using std::chrono::milliseconds;
using std::chrono::seconds;
using testing::ElementsAre;
using testing::StartsWith;

constexpr std::string_view kMachine = "d0-m0";
constexpr std::string_view kControllerVersion = "2.4.0";

// One simulated machine reporting the controller's version, and agents
// named a1 that talk to it.
class GrpcAgentTest : public testing::Test {
 protected:
  // The fatal assertion matters here: GoogleTest skips the test body when SetUp fails fatally, so
  // the tests can dereference fleet_ without checking it again.
  void SetUp() override {
    yornsim::GeneratorOptions options;
    options.version = std::string(kControllerVersion);
    fleet_ = yornsim::StartFleet(yornsim::GenerateFleet(options));
    ASSERT_NE(fleet_, nullptr);
  }

  // Makes an agent that is not dialled, with no latency histogram. The default arguments repeat
  // those of GrpcAgentOptions: version check on, 240 s per call. The agent keeps a pointer to
  // calls_, so it must be gone before the fixture is; a local of the test body is.
  std::unique_ptr<GrpcAgent> NewAgent(bool ignore_version = false,
                                      std::chrono::nanoseconds call_timeout = seconds(240)) {
    GrpcAgentOptions options;
    options.logger = log_.logger();
    options.calls = &calls_;
    options.qavo_version = std::string(kControllerVersion);
    options.ignore_version = ignore_version;
    options.call_timeout = call_timeout;
    auto agent = GrpcAgent::New(AgentID("a1"), fleet_->Address(kMachine).value(), std::move(options));
    // Not ASSERT_TRUE, which returns without a value and so does not compile in a function that
    // returns a pointer.
    EXPECT_TRUE(agent.has_value());
    return std::move(agent).value();
  }

  std::unique_ptr<GrpcAgent> DialledAgent(bool ignore_version = false,
                                          std::chrono::nanoseconds call_timeout = seconds(240)) {
    auto agent = NewAgent(ignore_version, call_timeout);
    EXPECT_TRUE(agent->Dial().has_value());
    return agent;
  }

  // The locked model is a temporary that lives until the end of the statement, so the lock is free
  // again before the next call. Agents need no new Dial to notice the change, because they ask for
  // the version before each operation.
  void SetAgentVersion(const std::string& version) { fleet_->model().Lock().machine(0).spec.versions.yorn = version; }

  // Installs a fault for one method of the machine, or for all of them with "*". A rule goes on
  // applying to later calls, so one rule can serve a whole table of cases. With hang set and code
  // 0 the call gets no answer and ends only by a time-out, a cancel or a close. A failed assertion
  // in here leaves this helper only, not the test that called it.
  void SetFault(std::string method, int code, std::string message = "", bool hang = false) {
    yornsim::FaultRule rule;
    rule.machine = std::string(kMachine);
    rule.method = std::move(method);
    rule.code = code;
    rule.message = std::move(message);
    rule.hang = hang;
    ASSERT_TRUE(fleet_->SetFault(std::move(rule)).has_value());
  }

  // The requests the machine received of `method` (any when empty) after
  // the one numbered `mark`.
  std::vector<yornsim::JournalEntry> Received(std::string method, uint64_t mark = 0) const {
    yornsim::JournalFilter filter;
    filter.method = std::move(method);
    filter.after = mark;
    return fleet_->journal().Entries(filter);
  }

  // The sequence number of the last request the machine received.
  uint64_t JournalMark() const {
    // An empty journal gives 0, which is also the default mark of Received, so a mark taken before
    // the first call hides nothing.
    const auto entries = fleet_->journal().Entries();
    return entries.empty() ? 0 : entries.back().seq;
  }

  // The methods the machine was called with since `mark`, in order.
  std::vector<std::string> MethodsSince(uint64_t mark) const {
    // Takes in calls of every method, so comparing the list with ElementsAre also proves that
    // nothing else was sent, such as a second version query.
    std::vector<std::string> methods;
    for (const auto& entry : Received("", mark)) methods.push_back(entry.method);
    return methods;
  }

  // Waits until the machine has received a call of `method` after `mark`.
  void WaitForCall(std::string_view method, uint64_t mark) const {
    // Tests of cancelling and closing need this step: it makes sure that the named call itself is
    // in flight, not the version query before it. On a time-out the assertion ends only this
    // helper, and the test goes on with its failure recorded.
    ASSERT_TRUE(test::WaitUntil([&] { return !Received(std::string(method), mark).empty(); }, seconds(30)))
        << "no call of " << method;
  }

  // Members are destroyed in reverse order: the fleet goes first, then the call queue, and last
  // the logger that the agents' calls are recorded in.
  test::RecordingLogger log_;
  CallQueue calls_;
  std::unique_ptr<yornsim::Fleet> fleet_;
};

// Checks that a code is present before reading it, since errors that the agent makes itself, such
// as a missing connection, carry none.
void ExpectCode(const Error& err, grpc::StatusCode code) {
  ASSERT_TRUE(err.code().has_value()) << err.message();
  EXPECT_EQ(*err.code(), code) << err.message();
}

TEST_F(GrpcAgentTest, VersionsCompatibleBySameMajorAndMinor) {
  const struct {
    std::string agent_version;
    std::string error;
  } cases[] = {
      {"2.4.0", ""},
      {"2.4.9", ""},
      {"02.04.1", ""},
      {"2.5.0", "versions incompatible: qavo-server(2.4.0) <-> a1(2.5.0)"},
      {"3.4.0", "versions incompatible: qavo-server(2.4.0) <-> a1(3.4.0)"},
      {"2.4", "versions incompatible: qavo-server(2.4.0) <-> a1(2.4)"},
  };
  const auto agent = DialledAgent();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.agent_version);
    SetAgentVersion(c.agent_version);
    const uint64_t mark = JournalMark();
    const auto status = agent->GetQCUStatus(Context::Background());
    if (c.error.empty()) {
      // GoogleTest evaluates the streamed message only when the expectation fails, so error() is
      // not called on a successful result.
      EXPECT_TRUE(status.has_value()) << status.error().message();
      EXPECT_THAT(MethodsSince(mark), ElementsAre("VersionService/GetVersion", "QcuService/GetQCUStatus"));
    } else {
      ASSERT_FALSE(status.has_value());
      EXPECT_EQ(status.error().message(), c.error);
      EXPECT_FALSE(status.error().code().has_value());
      EXPECT_THAT(MethodsSince(mark), ElementsAre("VersionService/GetVersion"));
    }
  }
}

// Two operations leave one journal entry: with checking off, CheckVersion succeeds without asking
// the agent, even though 9.0.0 would not be compatible.
TEST_F(GrpcAgentTest, WithoutVersionCheckEachOperationMakesOneCall) {
  SetAgentVersion("9.0.0");
  const auto agent = DialledAgent(/*ignore_version=*/true);
  const uint64_t mark = JournalMark();
  EXPECT_TRUE(agent->CheckVersion(Context::Background()).has_value());
  EXPECT_TRUE(agent->GetQCUStatus(Context::Background()).has_value());
  EXPECT_THAT(MethodsSince(mark), ElementsAre("QcuService/GetQCUStatus"));
}

// The override checks the version and then reads the gateway's state as an operation of its own,
// which checks the version again. That gives two queries before State; OverrideSync then follows
// directly, without a third.
TEST_F(GrpcAgentTest, OverrideSyncPortsChecksTheVersionTwice) {
  const auto agent = DialledAgent();
  // Done before the mark is taken, so that the calls which set the mode stay out of the expected
  // list.
  ASSERT_TRUE(agent->SetGatewayOverrideMode(Context::Background(), false).has_value());
  const uint64_t mark = JournalMark();
  yorngrpc::GatewayOverrideSyncRequest request;
  (*request.mutable_ports())["N0"].mutable_out()->set_bit0(true);
  const auto overridden = agent->OverrideSyncPorts(Context::Background(), request);
  EXPECT_TRUE(overridden.has_value()) << overridden.error().message();
  EXPECT_THAT(MethodsSince(mark), ElementsAre("VersionService/GetVersion", "VersionService/GetVersion",
                                              "GatewayService/State", "GatewayService/OverrideSync"));
  const auto sent = Received("GatewayService/OverrideSync");
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(MessageText(*sent[0].request), MessageText(request));
}

TEST_F(GrpcAgentTest, OverrideSyncPortsOnlyInOverrideMode) {
  const auto agent = DialledAgent();
  // Another mode is set explicitly, so the test does not depend on the mode in which the simulated
  // gateway starts.
  yorngrpc::GatewayConfigureSyncRequest y2nsew;
  y2nsew.mutable_sync()->set_mode(yorngrpc::Y2_NSEW);
  ASSERT_TRUE(agent->GatewayConfigureSync(Context::Background(), y2nsew).has_value());

  const auto overridden = agent->OverrideSyncPorts(Context::Background(), yorngrpc::GatewayOverrideSyncRequest());
  ASSERT_FALSE(overridden.has_value());
  EXPECT_EQ(overridden.error().message(),
            "(Agent a1: override_sync_ports: you can only override sync ports in sync OVERRIDE mode)");
  // The client itself refuses after reading the state, so there is no status code to pass on and
  // the machine does not see an OverrideSync call.
  EXPECT_FALSE(overridden.error().code().has_value());
  EXPECT_TRUE(Received("GatewayService/OverrideSync").empty());
}

// Every operation calls its own agent method, and a refusal comes back
// extended with the agent's id and the operation's name, keeping its code.
TEST_F(GrpcAgentTest, EveryOperationCallsItsMethodAndNamesItselfInErrors) {
  using Op = std::function<Result<void>(GrpcAgent&, const Context&)>;
  // Drops the reply, keeping only success or the error, so that operations with different reply
  // types fit the one signature Op. It is generic because each reply type needs its own instance.
  auto ignore = [](const auto& result) -> Result<void> {
    if (!result) return Fail(result.error());
    return {};
  };
  // The operation is the name that the error text carries, and it does not always follow the C++
  // method: QcuReset reports itself as qcu_request and RunGwTraffic as gw_run_traffic. Changing
  // such a name in the agent changes the error text that callers see.
  const struct {
    std::string operation;
    Op call;
    std::string method;
  } cases[] = {
      {"get_info", [&](GrpcAgent& a, const Context& c) { return ignore(a.GetInfo(c)); }, "InfoService/GetInfo"},
      {"get_qcu_attributes", [&](GrpcAgent& a, const Context& c) { return ignore(a.GetQCUAttributes(c, {})); },
       "InfoService/GetQcuAttributes"},
      {"set_qcu_attributes", [&](GrpcAgent& a, const Context& c) { return ignore(a.SetQCUAttributes(c, {})); },
       "InfoService/SetQcuAttributes"},
      {"get_qcu_status", [&](GrpcAgent& a, const Context& c) { return ignore(a.GetQCUStatus(c)); },
       "QcuService/GetQCUStatus"},
      {"get_net_interface_status", [&](GrpcAgent& a, const Context& c) { return ignore(a.GetNetInterfaceStatus(c)); },
       "StatusService/GetNetInterfaceStatus"},
      {"get_pfc_net_interface_status",
       [&](GrpcAgent& a, const Context& c) { return ignore(a.GetPfcNetInterfaceStatus(c)); },
       "StatusService/GetPfcNetInterfaceStatus"},
      {"get_gateway_status", [&](GrpcAgent& a, const Context& c) { return ignore(a.GetGatewayStatus(c)); },
       "GatewayService/State"},
      {"get_port_status", [&](GrpcAgent& a, const Context& c) { return ignore(a.GetPortStatus(c, {})); },
       "StatusService/GetPortStatus"},
      {"get_service_status", [&](GrpcAgent& a, const Context& c) { return ignore(a.GetServiceStatus(c, {})); },
       "ServiceService/GetStatus"},
      {"qcu_attach", [&](GrpcAgent& a, const Context& c) { return a.QcuAttach(c, {}); }, "QcuService/Attach"},
      {"qcu_detach", [&](GrpcAgent& a, const Context& c) { return a.QcuDetach(c, {}); }, "QcuService/Detach"},
      {"qcu_ready", [&](GrpcAgent& a, const Context& c) { return a.QcuReady(c, {}); }, "QcuService/Ready"},
      {"qcu_force_config_state", [&](GrpcAgent& a, const Context& c) { return a.QcuForceConfigState(c, {}); },
       "QcuService/ForceConfigState"},
      {"qcu_configure", [&](GrpcAgent& a, const Context& c) { return a.QcuConfigure(c, {}); }, "QcuService/Configure"},
      {"qcu_link_configure", [&](GrpcAgent& a, const Context& c) { return a.QcuLinkConfigure(c, {}); },
       "QcuService/LinkConfigure"},
      {"qcu_link_training_initialise",
       [&](GrpcAgent& a, const Context& c) { return a.QcuLinkTrainingInitialise(c, {}); },
       "QcuService/LinkTrainingInitialise"},
      {"qcu_link_training_finalise", [&](GrpcAgent& a, const Context& c) { return a.QcuLinkTrainingFinalise(c, {}); },
       "QcuService/LinkTrainingFinalise"},
      {"qcu_link_teardown", [&](GrpcAgent& a, const Context& c) { return a.QcuLinkTeardown(c, {}); },
       "QcuService/LinkTeardown"},
      {"gateway_configure", [&](GrpcAgent& a, const Context& c) { return a.GatewayConfigure(c, {}); },
       "GatewayService/Configure"},
      {"gateway_configure_sync", [&](GrpcAgent& a, const Context& c) { return a.GatewayConfigureSync(c, {}); },
       "GatewayService/ConfigureSync"},
      {"gateway_configure_gw_link", [&](GrpcAgent& a, const Context& c) { return a.GatewayConfigureGwLink(c, {}); },
       "GatewayService/ConfigureGatewayLink"},
      {"gateway_configure_packet_bridge",
       [&](GrpcAgent& a, const Context& c) { return a.GatewayConfigurePacketBridge(c, {}); },
       "GatewayService/ConfigurePacketBridge"},
      {"gateway_configure_soft_reset",
       [&](GrpcAgent& a, const Context& c) { return a.GatewayConfigureSoftReset(c, {}); },
       "GatewayService/ConfigureGatewayLinkSoftReset"},
      {"qcu_training", [&](GrpcAgent& a, const Context& c) { return a.QcuTraining(c, {0, 2}); }, "QcuService/Training"},
      {"qcu_teardown", [&](GrpcAgent& a, const Context& c) { return a.QcuTeardown(c, {1}); }, "QcuService/Teardown"},
      {"qcu_request", [&](GrpcAgent& a, const Context& c) { return ignore(a.QcuReset(c, {})); }, "QcuService/Reset"},
      {"service_configure", [&](GrpcAgent& a, const Context& c) { return a.ServiceConfigure(c, {}); },
       "ServiceService/Configure"},
      {"service_teardown", [&](GrpcAgent& a, const Context& c) { return a.ServiceTeardown(c, {}); },
       "ServiceService/Teardown"},
      {"configure_traffic", [&](GrpcAgent& a, const Context& c) { return a.ConfigureTraffic(c, 1, 4, 7); },
       "TrafficService/Configure"},
      {"run_traffic", [&](GrpcAgent& a, const Context& c) { return a.RunTraffic(c, 3); }, "TrafficService/Run"},
      {"stop_traffic", [&](GrpcAgent& a, const Context& c) { return a.StopTraffic(c, 3); }, "TrafficService/Stop"},
      {"get_traffic_status", [&](GrpcAgent& a, const Context& c) { return ignore(a.GetTrafficStatus(c)); },
       "TrafficService/GetStatus"},
      {"gw_run_traffic", [&](GrpcAgent& a, const Context& c) { return a.RunGwTraffic(c, {}); }, "TrafficService/GwRun"},
      {"gw_stop_traffic", [&](GrpcAgent& a, const Context& c) { return a.StopGwTraffic(c, {}); },
       "TrafficService/GwStop"},
      {"get_gw_traffic_status", [&](GrpcAgent& a, const Context& c) { return ignore(a.GetGwTrafficStatus(c, {})); },
       "TrafficService/GwStatus"},
      {"set_gateway_override_mode",
       [&](GrpcAgent& a, const Context& c) { return ignore(a.SetGatewayOverrideMode(c, true)); },
       "GatewayService/ConfigureSync"},
      {"get_metrics", [&](GrpcAgent& a, const Context& c) { return ignore(a.GetMetrics(c)); },
       "MonitoringService/GetMetrics"},
  };
  // The fault also covers the version query, so the agent below has checking off; otherwise every
  // case would fail in check_version before reaching its own method.
  SetFault("*", grpc::FAILED_PRECONDITION, "refused");
  const auto agent = DialledAgent(/*ignore_version=*/true);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.operation);
    const uint64_t mark = JournalMark();
    // The logger keeps the records of earlier cases, so each case checks that the count grew by
    // exactly one and then looks at the newest record.
    const size_t logged = log_.Events("a1_rpc_error").size();
    const Result<void> result = c.call(*agent, Context::Background());
    ASSERT_FALSE(result.has_value());
    EXPECT_EQ(result.error().message(), "(Agent a1: " + c.operation + ": refused)");
    ExpectCode(result.error(), grpc::FAILED_PRECONDITION);
    EXPECT_TRUE(IsStatusError(result.error()));
    EXPECT_THAT(MethodsSince(mark), ElementsAre(c.method));
    const auto records = log_.Events("a1_rpc_error");
    ASSERT_EQ(records.size(), logged + 1);
    EXPECT_EQ(records.back()["detail"]["method"], c.method);
    // The log holds the agent's bare message; the prefix with the id and the operation is only in
    // the returned error.
    EXPECT_EQ(records.back()["detail"]["error"], "refused");
  }
}

// A completion for an operation's reply that passes on only whether it
// came.
template <typename Reply>
Completion<Reply> IgnoringReply(Completion<void> done) {
  return [done = std::move(done)](Result<Reply> reply) {
    // Returns here on a failure, so that done runs once with the error and not a second time with
    // success.
    if (!reply) return done(Fail(reply.error()));
    done({});
  };
}

// The operations once made only synchronously start as every other does:
// the completion runs on a thread of the call queue, with the outcome the
// synchronous form returns.
TEST_F(GrpcAgentTest, StartedFormsEndOnTheCallQueueAndNameThemselvesInErrors) {
  using Start = std::function<void(GrpcAgent&, const Context&, Completion<void>)>;
  // This operation puts its request's text into its name, as in "qcu_link_set_state (req:
  // qcu_hw_id: 2)". The request therefore has a field set, to make that text visible in the
  // expected error.
  yorngrpc::QcuLinkStateRequest link_state;
  link_state.set_qcu_hw_id(2);
  const struct {
    std::string operation;
    Start start;
    std::string method;
    bool checks_version = false;
  } cases[] = {
      {"check_version", [](GrpcAgent& a, const Context& c, Completion<void> done) { a.AsyncCheckVersion(c, done); },
       "VersionService/GetVersion", true},
      {"set_qcu_attributes",
       [](GrpcAgent& a, const Context& c, Completion<void> done) {
         a.AsyncSetQCUAttributes(c, {}, IgnoringReply<yorngrpc::SetQcuAttributesReply>(done));
       },
       "InfoService/SetQcuAttributes"},
      {"get_metrics",
       [](GrpcAgent& a, const Context& c, Completion<void> done) {
         a.AsyncGetMetrics(c, IgnoringReply<std::vector<yorngrpc::Metric>>(done));
       },
       "MonitoringService/GetMetrics"},
      {"qcu_force_config_state",
       [](GrpcAgent& a, const Context& c, Completion<void> done) { a.AsyncQcuForceConfigState(c, {}, done); },
       "QcuService/ForceConfigState"},
      {"qcu_link_teardown",
       [](GrpcAgent& a, const Context& c, Completion<void> done) { a.AsyncQcuLinkTeardown(c, {}, done); },
       "QcuService/LinkTeardown"},
      {"qcu_link_set_state (req: qcu_hw_id: 2)",
       [&](GrpcAgent& a, const Context& c, Completion<void> done) { a.AsyncQcuLinkSetState(c, link_state, done); },
       "QcuService/SetLinkState"},
      {"gateway_configure_sync",
       [](GrpcAgent& a, const Context& c, Completion<void> done) { a.AsyncGatewayConfigureSync(c, {}, done); },
       "GatewayService/ConfigureSync"},
      {"gateway_configure_packet_bridge",
       [](GrpcAgent& a, const Context& c, Completion<void> done) { a.AsyncGatewayConfigurePacketBridge(c, {}, done); },
       "GatewayService/ConfigurePacketBridge"},
  };
  SetFault("*", grpc::FAILED_PRECONDITION, "refused");
  // Two agents are needed because the fault refuses the version query as well. Only check_version
  // runs on the one that checks, since that query is its own call; on it, every other case would
  // fail before its method was called.
  const auto checked = DialledAgent();
  const auto unchecked = DialledAgent(/*ignore_version=*/true);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.operation);
    const uint64_t mark = JournalMark();
    std::thread::id ended_on;  // written before the outcome is handed over
    // Await gives back the outcome that done receives, so the write to ended_on comes before the
    // read below, and the local variables captured by reference are still there when the
    // completion runs.
    const Result<void> result = Await<void>([&](Completion<void> done) {
      c.start(c.checks_version ? *checked : *unchecked, Context::Background(),
              [&ended_on, done = std::move(done)](Result<void> outcome) {
                ended_on = std::this_thread::get_id();
                done(std::move(outcome));
              });
    });
    // This is what sets the started forms apart: in a synchronous form the ends of the calls run
    // on the calling thread.
    EXPECT_NE(ended_on, std::this_thread::get_id());
    ASSERT_FALSE(result.has_value());
    EXPECT_EQ(result.error().message(), "(Agent a1: " + c.operation + ": refused)");
    ExpectCode(result.error(), grpc::FAILED_PRECONDITION);
    EXPECT_THAT(MethodsSince(mark), ElementsAre(c.method));
  }
}

TEST_F(GrpcAgentTest, BuildsTheRequestsOfOperationsWithoutOne) {
  // Each case compares the text of the request that reached the machine with the arguments given.
  // The results are dropped on purpose, since it does not matter here whether the machine accepts
  // the request. For the wrapped integer, -1 becomes 2^32 - 1, which is 4294967295.
  const struct {
    std::function<void(GrpcAgent&)> call;
    std::string method;
    std::string request;
  } cases[] = {
      {[](GrpcAgent& a) { (void)a.QcuTraining(Context::Background(), {0, 2}); }, "QcuService/Training",
       "qcu_hw_ids: 0 qcu_hw_ids: 2"},
      {[](GrpcAgent& a) { (void)a.QcuTeardown(Context::Background(), {3}); }, "QcuService/Teardown", "qcu_hw_ids: 3"},
      {[](GrpcAgent& a) { (void)a.ConfigureTraffic(Context::Background(), 1, 4, 7); }, "TrafficService/Configure",
       "qcu_hw_id: 1 num_qcus: 4 dnc: 7"},
      // The integers go out as unsigned 32-bit fields, as they wrap.
      {[](GrpcAgent& a) { (void)a.RunTraffic(Context::Background(), -1); }, "TrafficService/Run",
       "qcu_hw_id: 4294967295"},
      {[](GrpcAgent& a) { (void)a.StopTraffic(Context::Background(), 2); }, "TrafficService/Stop", "qcu_hw_id: 2"},
      {[](GrpcAgent& a) { (void)a.GetTrafficStatus(Context::Background()); }, "TrafficService/GetStatus", ""},
      {[](GrpcAgent& a) { (void)a.SetGatewayOverrideMode(Context::Background(), true); },
       "GatewayService/ConfigureSync", "sync { mode: OVERRIDE packetized_sync: true }"},
  };
  const auto agent = DialledAgent(/*ignore_version=*/true);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.method);
    const uint64_t mark = JournalMark();
    c.call(*agent);
    const auto sent = Received("", mark);
    // Exactly one entry, because the agent skips the version check; with it, the first entry would
    // be the version query.
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].method, c.method);
    EXPECT_EQ(MessageText(*sent[0].request), c.request);
  }
}

// Two operations differ from the usual error form. The override wraps the error of its inner state
// read, which already has a prefix, so the prefix appears twice while the status code survives
// both layers. Ping writes the code's name into its text and drops the code itself, so its callers
// cannot tell failures apart by code.
TEST_F(GrpcAgentTest, SpecialOperationsExtendTheirErrorsTheirOwnWay) {
  SetFault("*", grpc::FAILED_PRECONDITION, "refused");
  const auto agent = DialledAgent(/*ignore_version=*/true);

  const auto overridden = agent->OverrideSyncPorts(Context::Background(), {});
  ASSERT_FALSE(overridden.has_value());
  EXPECT_EQ(overridden.error().message(), "(Agent a1: override_sync_ports: (Agent a1: get_gateway_status: refused))");
  ExpectCode(overridden.error(), grpc::FAILED_PRECONDITION);

  const auto pinged = agent->Ping(Context::Background());
  ASSERT_FALSE(pinged.has_value());
  EXPECT_EQ(pinged.error().message(), "ping failed: rpc error: code = FailedPrecondition desc = refused");
  EXPECT_FALSE(pinged.error().code().has_value());
}

TEST_F(GrpcAgentTest, PingMeasuresTheExchange) {
  const auto agent = DialledAgent();
  const uint64_t mark = JournalMark();
  const auto pinged = agent->Ping(Context::Background());
  ASSERT_TRUE(pinged.has_value()) << pinged.error().message();
  // The duration counts nanoseconds, so even a quick exchange is above 0. There is no upper bound,
  // as it would depend on the load of the machine running the test.
  EXPECT_GT(pinged->count(), 0);
  EXPECT_THAT(MethodsSince(mark), ElementsAre("VersionService/GetVersion", "PingService/GetPong"));
  EXPECT_EQ(MessageText(*Received("PingService/GetPong").back().request), "payload: \"Hello there\"");
}

TEST_F(GrpcAgentTest, QcuResetReportsMoreStages) {
  const auto agent = DialledAgent();
  yorngrpc::QcuAttachRequest attach;
  attach.add_qcu_hw_ids(0);
  ASSERT_TRUE(agent->QcuAttach(Context::Background(), attach).has_value());
  yorngrpc::QcuResetRequest reset;
  (*reset.mutable_qcus())[0].set_reset_stage(0);
  // The bool tells whether more reset stages follow: after stage 0 the simulated agent reports
  // true, and after stage 1 false, which makes stage 1 the last.
  EXPECT_EQ(agent->QcuReset(Context::Background(), reset), true);
  (*reset.mutable_qcus())[0].set_reset_stage(1);
  EXPECT_EQ(agent->QcuReset(Context::Background(), reset), false);
}

TEST_F(GrpcAgentTest, GetInfoStoresThePlatformAndValidAttributes) {
  // The columns are what the machine reports, the error expected from GetInfo and the platform
  // that the agent holds afterwards. UNSUPPORTED is reached in two ways: PT_UNDEFINED converts to
  // it and GetInfo succeeds, while 9 cannot be converted, so the agent keeps the platform it was
  // made with. The second case shows that a failed GetInfo may still have changed the platform.
  const struct {
    int platform;
    std::map<std::string, std::string> attributes;
    std::string error;
    Platform stored;
  } cases[] = {
      {yorngrpc::PT_QCUM_P2W, {{"power_profile", "turbo"}}, "", Platform::QCUMP2W},
      // The platform is stored, the attributes that fail its check are not.
      {yorngrpc::PT_QCUM_P2W,
       {},
       "(Agent a1: get_info: the 'power_profile' attribute must be exposed for the QCUMP2W platform. "
       "Attributes: map[])",
       Platform::QCUMP2W},
      {yorngrpc::PT_QCUM_P1, {{"x", "y"}}, "", Platform::QCUMP1},
      {yorngrpc::PT_UNDEFINED, {}, "", Platform::UNSUPPORTED},
      // Nothing is stored.
      {9,
       {},
       "(Agent a1: get_info: can't convert undefined value from grpc-platform to platform)",
       Platform::UNSUPPORTED},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << "platform " << c.platform);
    {
      // Held in a block of its own, so the model is unlocked again before GetInfo asks the machine
      // for these values.
      auto fleet = fleet_->model().Lock();
      fleet.machine(0).spec.platform = c.platform;
      fleet.machine(0).spec.platform_attributes = c.attributes;
    }
    // A new agent for each case: one reused from an earlier case would still hold that case's
    // platform, and the last case could not show that nothing was stored.
    const auto agent = DialledAgent();
    const auto info = agent->GetInfo(Context::Background());
    if (c.error.empty()) {
      ASSERT_TRUE(info.has_value()) << info.error().message();
      EXPECT_EQ(info->platform(), c.platform);
    } else {
      ASSERT_FALSE(info.has_value());
      EXPECT_EQ(info.error().message(), c.error);
      EXPECT_FALSE(info.error().code().has_value());
    }
    const CheckedAgentDetails details = agent->Details();
    EXPECT_EQ(details.details.Platform(), c.stored);
    EXPECT_EQ(details.details.Address(), fleet_->Address(kMachine).value());
    // Attributes stored only after passing their check, so the check of
    // the stored ones always passes.
    EXPECT_TRUE(agent->IsValid().has_value());
  }
}

TEST_F(GrpcAgentTest, FailedGetInfoKeepsTheAttributesStoredBefore) {
  const auto agent = DialledAgent();
  {
    auto fleet = fleet_->model().Lock();
    fleet.machine(0).spec.platform = yorngrpc::PT_QCUM_P2W;
    fleet.machine(0).spec.platform_attributes = {{"power_profile", "turbo"}};
  }
  ASSERT_TRUE(agent->GetInfo(Context::Background()).has_value());
  // The platform stays QCUMP2W, which requires power_profile, so the next GetInfo fails. Had it
  // stored the empty map all the same, the check of the stored details below would fail too; that
  // it passes shows that the earlier attributes were kept.
  fleet_->model().Lock().machine(0).spec.platform_attributes = {};
  ASSERT_FALSE(agent->GetInfo(Context::Background()).has_value());
  EXPECT_TRUE(agent->Details().check.has_value());
}

TEST_F(GrpcAgentTest, ClosedPortFailsAtOnceAsUnavailable) {
  // Nothing accepts connections at the address any more. Dial still succeeds, because it connects
  // in the background, and the failure shows only in the first call, which is the version query.
  ASSERT_TRUE(fleet_->StopListener(kMachine).has_value());
  const auto agent = DialledAgent();
  // A call that waited for the connection would end by this deadline.
  const Context ctx = Context::Background().WithTimeout(seconds(60));
  // The second attempt finds a connection that has already failed once. It too must end as
  // UNAVAILABLE instead of waiting for gRPC to connect again.
  for (int attempt = 0; attempt < 2; ++attempt) {
    const auto status = agent->GetQCUStatus(ctx);
    ASSERT_FALSE(status.has_value());
    EXPECT_THAT(status.error().message(), StartsWith("(Agent a1: check_version: "));
    ExpectCode(status.error(), grpc::UNAVAILABLE);
    EXPECT_TRUE(IsConnectionError(status.error()));
  }
}

// A fresh connection's first attempt must not fail spuriously: a failed
// attempt would refuse every call for gRPC's back-off. Every core spins
// meanwhile, which made that first attempt fail now and then.
TEST_F(GrpcAgentTest, NewAgentAnswersItsFirstCallWithEveryCoreBusy) {
  std::atomic<bool> loaded = true;
  std::vector<std::jthread> load;
  // hardware_concurrency may return 0 when the number is unknown; the maximum then still gives one
  // spinning thread.
  for (unsigned core = 0; core < std::max(1U, std::thread::hardware_concurrency()); ++core) {
    load.emplace_back([&loaded] {
      // Relaxed order is enough, because the flag guards no other data: a thread only has to see
      // the change at some point.
      while (loaded.load(std::memory_order_relaxed)) {
      }
    });
  }
  const Context ctx = Context::Background().WithTimeout(seconds(60));
  for (int attempt = 0; attempt < 200; ++attempt) {
    // Dialled anew in every round, since only the first attempt of a connection is of interest,
    // and without the version check, so that the ping is its very first call. A failure that shows
    // only now and then needs many rounds to be caught.
    const auto agent = DialledAgent(/*ignore_version=*/true);
    const auto pong = agent->Ping(ctx);
    ASSERT_TRUE(pong.has_value()) << "agent " << attempt << ": " << pong.error().message();
  }
  loaded = false;
}

// How one call to a hung agent ended, and when.
struct TimedOutcome {
  Result<yorngrpc::QCUStatusReply> result;
  std::chrono::steady_clock::duration elapsed;
};

// GetQCUStatus on `agent` under `ctx`, waited for at most 30 s: a call that
// ignores its time-out would hang for ever, so it is ended by closing the
// agent, and fails the test, rather than hanging the test.
TimedOutcome TimedGetQCUStatus(GrpcAgent& agent, const Context& ctx) {
  const auto start = std::chrono::steady_clock::now();
  // The synchronous form blocks, so it gets a thread of its own and this one can watch the clock.
  // Capturing by reference is sound because the function goes on to get(), which waits for the
  // call, on both paths.
  auto call = std::async(std::launch::async, [&] { return agent.GetQCUStatus(ctx); });
  if (call.wait_for(seconds(30)) != std::future_status::ready) {
    ADD_FAILURE() << "the call outlived its time-out by far";
    (void)agent.Close();
  }
  auto result = call.get();
  return {std::move(result), std::chrono::steady_clock::now() - start};
}

TEST_F(GrpcAgentTest, HungAgentEndsByTheNearestTimeOut) {
  struct Case {
    std::string_view name;
    std::string hung_method;
    std::chrono::nanoseconds call_timeout;
    std::optional<milliseconds> caller_timeout;
    std::string_view error_start;
  };
  // In each case one limit of 300 ms has to win. In the second the call's own time-out is 240 s
  // and the caller's deadline 300 ms away, so the nearer one, the caller's, ends the call. The
  // operation named in the error tells which step was hanging.
  const Case kCases[] = {
      {"the call's time-out", "QcuService/GetQCUStatus", milliseconds(300), std::nullopt,
       "(Agent a1: get_qcu_status: "},
      {"a closer caller deadline", "QcuService/GetQCUStatus", seconds(240), milliseconds(300),
       "(Agent a1: get_qcu_status: "},
      {"the version query's own time-out", "VersionService/GetVersion", milliseconds(300), std::nullopt,
       "(Agent a1: check_version: "},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    // The faults of earlier cases can stay in place: in the last case the version query hangs
    // first, so GetQCUStatus is not reached.
    SetFault(c.hung_method, 0, "", /*hang=*/true);
    const auto agent = DialledAgent(/*ignore_version=*/false, c.call_timeout);
    const auto start = std::chrono::steady_clock::now();
    const Context ctx = c.caller_timeout ? Context::Background().WithTimeout(*c.caller_timeout) : Context::Background();
    const TimedOutcome outcome = TimedGetQCUStatus(*agent, ctx);
    ASSERT_FALSE(outcome.result.has_value());
    EXPECT_THAT(outcome.result.error().message(), StartsWith(std::string(c.error_start)));
    ExpectCode(outcome.result.error(), grpc::DEADLINE_EXCEEDED);
    // It waited for the time-out, give or take a clock that rounds.
    EXPECT_GE(std::chrono::steady_clock::now() - start, milliseconds(290));
  }
}

TEST_F(GrpcAgentTest, VersionQueryAndCallEachGetTheirOwnTimeout) {
  // The version query takes part of the time-out; the call that follows
  // still gets a whole one. Sharing one would end the call when the first
  // time-out ran out. The query keeps ample room within its own time-out,
  // so that a slow build (a sanitizer's, on a loaded machine) does not end
  // it first.
  constexpr auto kTimeout = milliseconds(1000);
  // With these numbers the query uses 300 ms of its own 1,000 ms, and the hung call then runs for
  // a full 1,000 ms. The bound at the end is 300 + 1000 - 50 = 1,250 ms, clearly beyond the 1,000
  // ms that a shared time-out would allow.
  constexpr auto kVersionDelay = milliseconds(300);
  yornsim::FaultRule slow_version;
  slow_version.machine = std::string(kMachine);
  slow_version.method = "VersionService/GetVersion";
  slow_version.delay = kVersionDelay;
  ASSERT_TRUE(fleet_->SetFault(slow_version).has_value());
  SetFault("QcuService/GetQCUStatus", 0, "", /*hang=*/true);
  const auto agent = DialledAgent(/*ignore_version=*/false, kTimeout);

  const TimedOutcome outcome = TimedGetQCUStatus(*agent, Context::Background());
  ASSERT_FALSE(outcome.result.has_value());
  EXPECT_THAT(outcome.result.error().message(), StartsWith("(Agent a1: get_qcu_status: "));
  ExpectCode(outcome.result.error(), grpc::DEADLINE_EXCEEDED);
  // A little slack for clocks that round; one shared time-out would have
  // ended everything after 1,000 ms.
  EXPECT_GE(outcome.elapsed, kVersionDelay + kTimeout - milliseconds(50));
}

TEST_F(GrpcAgentTest, PassedCallerDeadlineFailsTheVersionCheck) {
  const auto agent = DialledAgent();
  // The deadline is one second in the past. The caller's deadline also limits the version query,
  // and as that comes first, the error names check_version and not the operation asked for.
  const Context ctx = Context::Background().WithDeadline(Context::Clock::now() - seconds(1));
  const auto status = agent->GetQCUStatus(ctx);
  ASSERT_FALSE(status.has_value());
  EXPECT_THAT(status.error().message(), StartsWith("(Agent a1: check_version: "));
  ExpectCode(status.error(), grpc::DEADLINE_EXCEEDED);
}

TEST_F(GrpcAgentTest, CancellingTheCallerEndsAHungCallAtOnce) {
  SetFault("QcuService/GetQCUStatus", 0, "", /*hang=*/true);
  const auto agent = DialledAgent(/*ignore_version=*/false, seconds(60));
  const Context ctx = Context::Background().WithCancel();
  const uint64_t mark = JournalMark();
  auto call = std::async(std::launch::async, [&] { return agent->GetQCUStatus(ctx); });
  // Without this wait the cancel could strike during the version query, and the error would then
  // name check_version.
  WaitForCall("QcuService/GetQCUStatus", mark);

  const auto cancelled = std::chrono::steady_clock::now();
  ctx.Cancel();
  const auto status = call.get();
  // The 2 s bound lies far below the call's time-out of 60 s, so an end within it can only come
  // from the cancel.
  EXPECT_LT(std::chrono::steady_clock::now() - cancelled, seconds(2));
  ASSERT_FALSE(status.has_value());
  EXPECT_THAT(status.error().message(), StartsWith("(Agent a1: get_qcu_status: "));
  ExpectCode(status.error(), grpc::CANCELLED);
}

TEST_F(GrpcAgentTest, CloseEndsTheCallsInFlight) {
  SetFault("QcuService/GetQCUStatus", 0, "", /*hang=*/true);
  const auto agent = DialledAgent(/*ignore_version=*/false, seconds(60));
  const uint64_t mark = JournalMark();
  auto call = std::async(std::launch::async, [&] { return agent->GetQCUStatus(Context::Background()); });
  WaitForCall("QcuService/GetQCUStatus", mark);

  // Close is called while another thread is waiting inside a call on the same agent. If that call
  // held the connection's lock while it waited, Close would be stuck until the 60 s time-out
  // instead of ending the call.
  ASSERT_TRUE(agent->Close().has_value());
  const auto status = call.get();
  ASSERT_FALSE(status.has_value());
  EXPECT_THAT(status.error().message(), StartsWith("(Agent a1: get_qcu_status: "));
  ExpectCode(status.error(), grpc::CANCELLED);

  // Once closed, the agent has no connection to offer, and the version check is the first step to
  // ask for one. The error therefore names check_version and has no status code, unlike the
  // CANCELLED of the call that Close interrupted.
  const auto after = agent->GetQCUStatus(Context::Background());
  ASSERT_FALSE(after.has_value());
  EXPECT_EQ(after.error().message(), "(Agent a1: check_version: agent is not connected)");
}

// The shutdown of the call queue does not wait out a hung call's time-out:
// it cancels the call, and a call started afterwards ends at once.
TEST_F(GrpcAgentTest, CallQueueShutdownCancelsTheCallsInFlight) {
  SetFault("QcuService/GetQCUStatus", 0, "", /*hang=*/true);
  const auto agent = DialledAgent(/*ignore_version=*/true, seconds(60));
  const uint64_t mark = JournalMark();
  auto call = std::async(std::launch::async, [&] { return agent->GetQCUStatus(Context::Background()); });
  WaitForCall("QcuService/GetQCUStatus", mark);

  // The blocked call is a synchronous one, whose end runs on its caller's own queue and thread;
  // the shutdown of the shared queue must reach it all the same.
  calls_.Shutdown();
  const auto status = call.get();
  ASSERT_FALSE(status.has_value());
  EXPECT_THAT(status.error().message(), StartsWith("(Agent a1: get_qcu_status: "));
  ExpectCode(status.error(), grpc::CANCELLED);

  // The agent is still dialled, so the call fails with CANCELLED because of the queue and not with
  // the error for a missing connection.
  const auto after = agent->GetQCUStatus(Context::Background());
  ASSERT_FALSE(after.has_value());
  ExpectCode(after.error(), grpc::CANCELLED);
}

// Holds the call queue's driving thread in an end until it goes; the
// queue's other threads poll only while ends have many calls of their own
// in flight (call_queue.h), so none of its threads runs an end meanwhile.
class HeldCallQueue {
 public:
  // Starts a timer without delay whose end blocks on the queue's thread, and returns once that end
  // reports that it is holding. Returning earlier would let a test begin while the queue could
  // still run other ends.
  explicit HeldCallQueue(CallQueue& calls) {
    // Shared with the end, which may still be waking up as this goes.
    calls.StartTimer(Context::Background(), milliseconds(0), [hold = hold_](Result<void>) {
      std::unique_lock lock(hold->mu);
      hold->holding = true;
      hold->changed.notify_all();
      hold->changed.wait(lock, [&] { return hold->released; });
    });
    std::unique_lock lock(hold_->mu);
    EXPECT_TRUE(hold_->changed.wait_for(lock, seconds(30), [this] { return hold_->holding; }));
  }

  // Only gives the signal and does not wait for the blocked end to leave. The end has its own
  // reference to the Hold, so the mutex and the condition variable last until it is done with
  // them.
  ~HeldCallQueue() {
    std::lock_guard lock(hold_->mu);
    hold_->released = true;
    hold_->changed.notify_all();
  }

 private:
  struct Hold {
    // Both flags are changed under the mutex and tested as conditions of the waits, so a
    // notification sent before the other side begins to wait is not lost, and a spurious wake-up
    // does no harm.
    std::mutex mu;
    std::condition_variable changed;
    bool holding = false;   // guarded by mu
    bool released = false;  // guarded by mu
  };
  const std::shared_ptr<Hold> hold_ = std::make_shared<Hold>();
};

// A synchronous operation runs the ends of its calls on its caller's
// thread, its version check and every step of a chain included: it needs no
// thread of the call queue, and a cancel still reaches its call in flight.
TEST_F(GrpcAgentTest, SynchronousOperationsEndOnTheCallersThreadWhileTheCallQueueIsHeld) {
  SetFault("QcuService/GetQCUStatus", 0, "", /*hang=*/true);
  const auto agent = DialledAgent(/*ignore_version=*/false, seconds(60));
  const Context ctx = Context::Background().WithCancel();
  // Declared outside the block that holds the queue. The destructor of a future from std::async
  // waits for its task, so inside the block a task that needed the queue would keep the queue held
  // and the test would never end.
  std::future<std::vector<std::string>> answered;
  std::future<Result<yorngrpc::QCUStatusReply>> hung;
  bool answered_in_time = false;
  bool cancelled_in_time = false;
  {
    // Released before the outcomes are read: an operation that waits for
    // the queue then ends all the same.
    const HeldCallQueue held(calls_);
    answered = std::async(std::launch::async, [&] {
      std::vector<std::string> failures;
      // GetInfo and the mode change are each a version query and a call. The override is the
      // longest chain, with two version queries, the state read and the override itself, and it
      // needs the mode that the step before it sets. The messages are collected and checked after
      // the queue is released.
      if (auto info = agent->GetInfo(Context::Background()); !info) failures.push_back(info.error().message());
      if (auto mode = agent->SetGatewayOverrideMode(Context::Background(), false); !mode) {
        failures.push_back(mode.error().message());
      }
      yorngrpc::GatewayOverrideSyncRequest request;
      (*request.mutable_ports())["N0"].mutable_out()->set_bit0(true);
      if (auto ports = agent->OverrideSyncPorts(Context::Background(), request); !ports) {
        failures.push_back(ports.error().message());
      }
      return failures;
    });
    answered_in_time = answered.wait_for(seconds(30)) == std::future_status::ready;

    // Taken after the three operations have been waited for, so the wait below sees the hung call
    // alone.
    const uint64_t mark = JournalMark();
    hung = std::async(std::launch::async, [&] { return agent->GetQCUStatus(ctx); });
    WaitForCall("QcuService/GetQCUStatus", mark);
    ctx.Cancel();
    // Only the answer to whether it ended is noted here, while the queue is still held; the
    // outcome itself is read after the release.
    cancelled_in_time = hung.wait_for(seconds(30)) == std::future_status::ready;
  }
  EXPECT_TRUE(answered_in_time) << "the operations waited for the call queue";
  EXPECT_THAT(answered.get(), testing::IsEmpty());
  EXPECT_EQ(Received("GatewayService/OverrideSync").size(), 1u);
  EXPECT_TRUE(cancelled_in_time) << "the cancel waited for the call queue";
  const auto status = hung.get();
  ASSERT_FALSE(status.has_value());
  EXPECT_EQ(status.error().message(), "(Agent a1: get_qcu_status: CANCELLED)");
  ExpectCode(status.error(), grpc::CANCELLED);
}

TEST_F(GrpcAgentTest, DialAndCloseWhileOtherThreadsCall) {
  const auto agent = DialledAgent();
  std::atomic<bool> stop{false};
  std::atomic<int> succeeded{0};
  std::vector<std::jthread> callers;
  for (int i = 0; i < 4; ++i) {
    callers.emplace_back([&] {
      // Each failure must be one of two kinds: no connection at the moment of the call, or
      // CANCELLED for a call that Close caught. Anything else, such as a call on a connection half
      // replaced, fails the test.
      while (!stop) {
        const auto info = agent->GetInfo(Context::Background());
        if (info) {
          ++succeeded;
        } else if (info.error().message().find("agent is not connected") == std::string::npos) {
          // A call caught by Close ends cancelled.
          ExpectCode(info.error(), grpc::CANCELLED);
        }
      }
    });
  }
  // The short pause lets the callers get some way into their calls on the new connection, so that
  // the next Close meets them at different points.
  for (int round = 0; round < 20; ++round) {
    ASSERT_TRUE(agent->Close().has_value());
    ASSERT_TRUE(agent->Dial().has_value());
    std::this_thread::sleep_for(milliseconds(2));
  }
  // The last round ends with a Dial, so the callers can succeed from here on. The rounds may have
  // been too short for any call to finish, hence the wait before they are stopped.
  test::WaitUntil([&] { return succeeded > 0; }, seconds(30));
  stop = true;
  // Destroying the jthreads joins them, so the callers have finished before the count is read and
  // before the agent goes. The stop flag has to be set first, or the join would not return.
  callers.clear();
  EXPECT_GT(succeeded, 0);
}

TEST_F(GrpcAgentTest, OperationsWithoutConnectionFail) {
  const auto checked = NewAgent();
  const auto unchecked = NewAgent(/*ignore_version=*/true);
  // Close succeeds on an agent that was never dialled, and further down a second Close in a row
  // succeeds too, so callers need not track whether a connection is open.
  EXPECT_TRUE(checked->Close().has_value());

  const auto status = checked->GetQCUStatus(Context::Background());
  ASSERT_FALSE(status.has_value());
  EXPECT_EQ(status.error().message(), "(Agent a1: check_version: agent is not connected)");
  EXPECT_FALSE(status.error().code().has_value());

  // With checking off, the operation itself is the first to ask for the connection, so the error
  // names it instead of check_version.
  const auto reset = unchecked->QcuReset(Context::Background(), {});
  ASSERT_FALSE(reset.has_value());
  EXPECT_EQ(reset.error().message(), "(Agent a1: qcu_request: agent is not connected)");

  const auto pinged = unchecked->Ping(Context::Background());
  ASSERT_FALSE(pinged.has_value());
  EXPECT_EQ(pinged.error().message(), "ping failed: agent is not connected");

  ASSERT_TRUE(unchecked->Dial().has_value());
  EXPECT_TRUE(unchecked->Close().has_value());
  EXPECT_TRUE(unchecked->Close().has_value());
  EXPECT_FALSE(unchecked->GetInfo(Context::Background()).has_value());
  // Nothing reached the machine, although one of the agents was dialled: opening a connection
  // sends no request of its own.
  EXPECT_TRUE(fleet_->journal().Entries().empty());
}

// Two ids are in play after a rename. Errors and the version message take the agent's current id,
// while the log keeps the one that the connection was given when it was dialled. Only a new Dial
// brings the two together again.
TEST_F(GrpcAgentTest, RenamedAgentIsNamedInErrorsAndLoggedUnderItsDialledId) {
  SetFault("QcuService/GetQCUStatus", grpc::INTERNAL, "broken");
  const auto agent = DialledAgent();
  agent->SetID(AgentID("b2"));
  EXPECT_EQ(agent->ID(), AgentID("b2"));
  EXPECT_EQ(agent->Details().details.ID(), AgentID("b2"));

  const auto status = agent->GetQCUStatus(Context::Background());
  ASSERT_FALSE(status.has_value());
  EXPECT_EQ(status.error().message(), "(Agent b2: get_qcu_status: broken)");
  // One record only: the version query succeeded, and the refused operation was logged under the
  // old id.
  EXPECT_EQ(log_.Events("a1_rpc_error").size(), 1u);
  EXPECT_TRUE(log_.Events("b2_rpc_error").empty());

  SetAgentVersion("2.5.0");
  const auto mismatch = agent->GetQCUStatus(Context::Background());
  ASSERT_FALSE(mismatch.has_value());
  EXPECT_EQ(mismatch.error().message(), "versions incompatible: qavo-server(2.4.0) <-> b2(2.5.0)");

  SetAgentVersion(std::string(kControllerVersion));
  // Replaces the connection, and the new one logs under the current id, b2.
  ASSERT_TRUE(agent->Dial().has_value());
  ASSERT_FALSE(agent->GetQCUStatus(Context::Background()).has_value());
  EXPECT_EQ(log_.Events("b2_rpc_error").size(), 1u);
}

// ---- Operations started without waiting, many at once from one thread ----

// The outcomes of started operations, as their completions hand them over.
template <typename T>
class Outcomes {
 public:
  // Counts one more outcome to wait for and returns the completion that delivers it. The
  // completion points back to this object, which must therefore outlive the operation; a test
  // calls WaitForAll before it lets the object go.
  Completion<T> Expect() {
    std::lock_guard lock(mu_);
    ++expected_;
    return [this](Result<T> outcome) {
      std::lock_guard outcome_lock(mu_);
      outcomes_.push_back(std::move(outcome));
      // Notified while the lock is still held: the waiting thread cannot see the last outcome,
      // return and destroy this object while the condition variable is in use here.
      ended_.notify_all();
    };
  }

  // Every outcome, once each expected one has come.
  std::vector<Result<T>> WaitForAll() {
    std::unique_lock lock(mu_);
    // Expect must have been called for every operation before the wait: with two expected and both
    // delivered it returns at once, and a third one asked for later would be missed. After 30 s
    // the test is marked as failed and the outcomes that did arrive are returned.
    if (!ended_.wait_for(lock, seconds(30), [this] { return outcomes_.size() == expected_; })) {
      ADD_FAILURE() << "started operations did not end";
    }
    return outcomes_;
  }

 private:
  std::mutex mu_;
  std::condition_variable ended_;
  std::size_t expected_ = 0;         // guarded by mu_
  std::vector<Result<T>> outcomes_;  // guarded by mu_
};

void ExpectFailure(const Result<void>& outcome, grpc::StatusCode code, std::string_view message) {
  ASSERT_FALSE(outcome.has_value());
  // Compares the code without reading through it, so an error without a code simply fails the
  // expectation.
  EXPECT_EQ(outcome.error().code(), code) << outcome.error().message();
  EXPECT_EQ(outcome.error().message(), message);
}

// A finalising request for link 2A of QCU 1, which is not attached.
yorngrpc::QcuLinkTrainingFinaliseRequest StartedFinaliseRequest(std::uint32_t routing_id) {
  yorngrpc::QcuLinkTrainingFinaliseRequest request;
  request.set_qcu_hw_id(1);
  request.add_link_ids("2A");
  // The only field that varies, which makes the requests started in one loop differ from each
  // other.
  request.set_dnc_id(routing_id);
  return request;
}

TEST_F(GrpcAgentTest, StartedEachCallEndsWithItsReplyOrTheAgentsStatus) {
  const auto agent = DialledAgent(/*ignore_version=*/true, seconds(60));
  Outcomes<yorngrpc::QCUStatusReply> statuses;
  Outcomes<void> finalised;
  // Starts 40 calls from one thread without waiting for any of them. They may end in any order, so
  // the checks below ask the same of every outcome and do not match outcomes to requests.
  for (std::uint32_t i = 0; i < 20; ++i) {
    agent->AsyncGetQCUStatus(Context::Background(), statuses.Expect());
    // The agent refuses these itself: the QCU is not attached.
    agent->AsyncQcuLinkTrainingFinalise(Context::Background(), StartedFinaliseRequest(i), finalised.Expect());
  }
  for (const Result<yorngrpc::QCUStatusReply>& status : statuses.WaitForAll()) {
    ASSERT_TRUE(status.has_value()) << status.error().message();
    EXPECT_EQ(status->qcus_size(), 4);
  }
  for (const Result<void>& outcome : finalised.WaitForAll()) {
    ExpectFailure(outcome, grpc::FAILED_PRECONDITION, "(Agent a1: qcu_link_training_finalise: QCU 1 is not attached)");
  }
  EXPECT_EQ(Received("QcuService/LinkTrainingFinalise").size(), 20u);
  // Each is logged as a call that is waited for.
  EXPECT_EQ(log_.Events("a1_rpc_success").size(), 20u);
  // The counts are read as soon as the last completion has run and must be exact, so a call has to
  // be logged before its completion is told.
  const auto errors = log_.Events("a1_rpc_error");
  ASSERT_EQ(errors.size(), 20u);
  EXPECT_EQ(errors[0]["detail"]["method"], "QcuService/LinkTrainingFinalise");
  EXPECT_EQ(errors[0]["detail"]["error"], "QCU 1 is not attached");

  // Set only now, after the 20 status calls above have had their real answers.
  SetFault("QcuService/GetQCUStatus", grpc::UNAVAILABLE, "gone");
  Outcomes<yorngrpc::QCUStatusReply> unreachable;
  agent->AsyncGetQCUStatus(Context::Background(), unreachable.Expect());
  const Result<yorngrpc::QCUStatusReply> status = unreachable.WaitForAll().front();
  ASSERT_FALSE(status.has_value());
  EXPECT_EQ(status.error().code(), grpc::UNAVAILABLE);
  EXPECT_EQ(status.error().message(), "(Agent a1: get_qcu_status: gone)");
  // The error is still recognised as a lost connection after the agent has put its id and the
  // operation in front of the message.
  EXPECT_TRUE(IsConnectionError(status.error()));
}

TEST_F(GrpcAgentTest, StartedCancelAndCloseEndTheCallsInFlight) {
  struct Case {
    std::string_view name;
    bool close;  // else the context is cancelled
    std::string_view status_error;
  };
  const Case kCases[] = {
      {"context cancelled", false, "(Agent a1: get_qcu_status: CANCELLED)"},
      {"agent closed", true, "(Agent a1: get_qcu_status: CANCELLED)"},
  };
  SetFault("QcuService/GetQCUStatus", 0, "", /*hang=*/true);
  // The journal is not cleared between the cases and is read without a mark, so the number to wait
  // for adds up: 5 calls after the first case, 10 after the second.
  std::size_t sent = 0;
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    const auto agent = DialledAgent(/*ignore_version=*/true, seconds(60));
    const Context ctx = Context::Background().WithCancel();
    Outcomes<yorngrpc::QCUStatusReply> outcomes;
    for (int i = 0; i < 5; ++i) agent->AsyncGetQCUStatus(ctx, outcomes.Expect());
    sent += 5;
    // All five calls must have arrived before they are ended; a call whose context was cancelled
    // earlier would end without being sent and would not test a call in flight.
    ASSERT_TRUE(test::WaitUntil([&] { return Received("QcuService/GetQCUStatus").size() >= sent; }, seconds(30)));
    if (c.close) {
      ASSERT_TRUE(agent->Close().has_value());
    } else {
      ctx.Cancel();
    }
    for (const Result<yorngrpc::QCUStatusReply>& outcome : outcomes.WaitForAll()) {
      ASSERT_FALSE(outcome.has_value());
      EXPECT_EQ(outcome.error().code(), grpc::CANCELLED);
      EXPECT_EQ(outcome.error().message(), c.status_error);
    }
  }
}

TEST_F(GrpcAgentTest, StartedTimeOutsEndHungCalls) {
  SetFault("QcuService/GetQCUStatus", 0, "", /*hang=*/true);
  const struct {
    std::string_view name;
    std::chrono::nanoseconds call_timeout;
    std::optional<milliseconds> caller_timeout;
  } kCases[] = {
      {"the call's time-out", milliseconds(200), std::nullopt},
      {"the caller's deadline", seconds(60), milliseconds(200)},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    const auto agent = DialledAgent(/*ignore_version=*/true, c.call_timeout);
    const Context ctx = c.caller_timeout ? Context::Background().WithTimeout(*c.caller_timeout) : Context::Background();
    Outcomes<yorngrpc::QCUStatusReply> outcomes;
    agent->AsyncGetQCUStatus(ctx, outcomes.Expect());
    const Result<yorngrpc::QCUStatusReply> outcome = outcomes.WaitForAll().front();
    ASSERT_FALSE(outcome.has_value());
    EXPECT_EQ(outcome.error().code(), grpc::DEADLINE_EXCEEDED);
    EXPECT_EQ(outcome.error().message(), "(Agent a1: get_qcu_status: Deadline Exceeded)");
  }
}

TEST_F(GrpcAgentTest, StartedUnderAnEndedContextNothingIsSentAndTheCompletionRunsAtOnce) {
  const auto agent = DialledAgent(/*ignore_version=*/true, seconds(60));
  const Context cancelled = Context::Background().WithCancel();
  cancelled.Cancel();
  // A time-out of zero has already run out when the call is started.
  const Context expired = Context::Background().WithTimeout(std::chrono::nanoseconds(0));
  const struct {
    std::string_view name;
    Context ctx;
    grpc::StatusCode code;
    std::string_view message;
  } kCases[] = {
      {"cancelled", cancelled, grpc::CANCELLED, "(Agent a1: qcu_link_training_finalise: CANCELLED)"},
      {"deadline passed", expired, grpc::DEADLINE_EXCEEDED,
       "(Agent a1: qcu_link_training_finalise: Deadline Exceeded)"},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    // A plain local variable without a lock is enough, because the completion is expected to run
    // on this thread before the start returns; the assertion right after the start fails if it has
    // not.
    std::optional<Result<void>> outcome;
    agent->AsyncQcuLinkTrainingFinalise(c.ctx, StartedFinaliseRequest(1),
                                        [&outcome](Result<void> ended) { outcome = std::move(ended); });
    ASSERT_TRUE(outcome.has_value());
    ExpectFailure(*outcome, c.code, c.message);
  }
  EXPECT_EQ(Received("QcuService/LinkTrainingFinalise").size(), 0u);
}

TEST_F(GrpcAgentTest, StartedFirstFailureInAGroupCancelsTheCallsStillInFlight) {
  SetFault("QcuService/LinkTrainingFinalise", 0, "", /*hang=*/true);
  SetFault("QcuService/GetQCUStatus", grpc::ABORTED, "broken");
  const auto agent = DialledAgent(/*ignore_version=*/true, seconds(60));
  Executor executor(1);
  TaskGroup group(Context::Background(), executor);
  Outcomes<void> hung;
  for (std::uint32_t i = 0; i < 5; ++i) {
    agent->AsyncQcuLinkTrainingFinalise(group.context(), StartedFinaliseRequest(i),
                                        [mine = hung.Expect(), done = group.Track()](Result<void> outcome) {
                                          // The outcome is copied for the test first and then
                                          // moved into the group, so the order of these two lines
                                          // matters.
                                          mine(outcome);
                                          done(std::move(outcome));
                                        });
  }
  // All five must be in flight before the failing call starts. A call started after the group was
  // cancelled would end without being sent, and this wait would not reach five.
  ASSERT_TRUE(test::WaitUntil([&] { return Received("QcuService/LinkTrainingFinalise").size() >= 5; }, seconds(30)));
  // The group tracks this call as well. Its failure cancels the group's context, under which the
  // five hung calls were started, and so ends them long before their 60 s.
  agent->AsyncGetQCUStatus(group.context(), [done = group.Track()](Result<yorngrpc::QCUStatusReply> status) {
    done(status ? Result<void>() : Fail(status.error()));
  });

  // Gives the failure that came first, ABORTED, and not one of the CANCELLED outcomes that
  // followed from it.
  const Result<void> result = group.Wait();
  ExpectFailure(result, grpc::ABORTED, "(Agent a1: get_qcu_status: broken)");
  for (const Result<void>& outcome : hung.WaitForAll()) {
    ExpectFailure(outcome, grpc::CANCELLED, "(Agent a1: qcu_link_training_finalise: CANCELLED)");
  }
}
}  // namespace
}  // namespace qavo
