// The fleet as a client sees it: every method of every machine answers over
// real gRPC, and every kind of fault shows.
#include "yorn-sim/fleet/fleet.h"

#include <future>
#include <thread>

#include <grpcpp/generic/generic_stub.h>
#include <grpcpp/support/byte_buffer.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "base/build_version.h"
#include "version.grpc.pb.h"
#include "yorn-sim/services/agent_methods.h"
#include "yorn-sim/test_support.h"
#include "yorn.grpc.pb.h"

namespace qavo::yornsim {
namespace {

using std::chrono::milliseconds;
using std::chrono::seconds;

// Filters by machine alone, so the calls of all its methods come back together. The tests take an
// empty result to mean that no call has reached the machine yet.
std::vector<JournalEntry> EntriesOf(Fleet& fleet, const std::string& machine) {
  JournalFilter filter;
  filter.machine = machine;
  return fleet.journal().Entries(filter);
}

// Waits until `machine` has received a call; false after 30 s without one.
bool WaitForEntries(Fleet& fleet, const std::string& machine) {
  // The steady clock keeps the limit right when the wall clock is set during the wait. The limit
  // itself turns a call that never arrives into a failed test instead of an endless loop.
  const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  while (EntriesOf(fleet, machine).empty()) {
    if (std::chrono::steady_clock::now() > give_up) return false;
    std::this_thread::yield();
  }
  return true;
}

// Calls `method` with an empty request through the generic stub and
// returns the call's status.
grpc::Status CallWithEmptyRequest(grpc::GenericStub& stub, const std::string& method) {
  grpc::Slice empty("");
  grpc::ByteBuffer request(&empty, 1);
  grpc::ByteBuffer reply;
  auto context = CallContext();
  std::promise<grpc::Status> done;
  // Method names have the form "PingService/GetPong", and the prefix turns that into the full path
  // "/yorngrpc.PingService/GetPong".
  stub.UnaryCall(context.get(), "/yorngrpc." + method, grpc::StubOptions(), &request, &reply,
                 [&](grpc::Status status) { done.set_value(std::move(status)); });
  return done.get_future().get();
}

// Each test gets a newly started fleet of one domain with the machines d0-m0 and d0-m1. Fault
// rules and journal entries therefore don't carry over from one test to the next, which the tests
// that count entries rely on.
class FleetTest : public testing::Test {
 protected:
  void SetUp() override {
    fleet_ = StartGeneratedFleet(1, 2);
    // A fatal failure in SetUp keeps the test body from running, so the tests can use fleet_
    // without a null check.
    ASSERT_NE(fleet_, nullptr);
  }

  // When `context` is given it replaces the helper's own one, and `deadline` then has no effect:
  // the deadline set on that context counts. The call blocks, so a test that has to act while it
  // is pending needs a second thread.
  grpc::Status Ping(std::string_view machine, milliseconds deadline = kCallDeadline,
                    grpc::ClientContext* context = nullptr) {
    auto stub = StubTo<yorngrpc::PingService>(*fleet_, machine);
    auto own_context = CallContext(deadline);
    yorngrpc::PingMessage request;
    request.set_payload("Hello there");
    yorngrpc::PongMessage reply;
    return stub->GetPong(context != nullptr ? context : own_context.get(), request, &reply);
  }

  // Code 0 is OK, so a rule with only a delay or a hang doesn't turn the answer into an error by
  // itself. The assertion needs a void function and ends only this helper: after a refused rule
  // the test is marked failed but goes on.
  void SetFault(const std::string& machine, const std::string& method, int code, milliseconds delay = {},
                bool hang = false, uint32_t times = 0) {
    FaultRule rule;
    rule.machine = machine;
    rule.method = method;
    rule.code = code;
    rule.message = "injected by the test";
    rule.delay = delay;
    rule.hang = hang;
    rule.times = times;
    auto set = fleet_->SetFault(rule);
    ASSERT_TRUE(set) << set.error().message();
  }

  std::unique_ptr<Fleet> fleet_;
};

// The fixed count makes a method that is added or dropped show up here. UNIMPLEMENTED is what gRPC
// answers for a method without a handler. Other errors are accepted, since a handler may well
// refuse an empty request.
TEST_F(FleetTest, EveryMethodOfTheProtocolIsServedAndJournaled) {
  grpc::GenericStub stub(ChannelTo(*fleet_, "d0-m1"));
  std::vector<std::string> methods = AgentMethodNames();
  EXPECT_EQ(methods.size(), 41U);
  for (const std::string& method : methods) {
    grpc::Status status = CallWithEmptyRequest(stub, method);
    EXPECT_NE(status.error_code(), grpc::StatusCode::UNIMPLEMENTED) << method;
  }
  std::vector<JournalEntry> entries = EntriesOf(*fleet_, "d0-m1");
  ASSERT_EQ(entries.size(), methods.size());
  // Each call has ended before the next one starts, so the journal must list the methods in the
  // order of the calls. The size check above keeps the index inside `entries`.
  for (size_t i = 0; i < methods.size(); ++i) EXPECT_EQ(entries[i].method, methods[i]);
}

TEST_F(FleetTest, AnswersVersionPingAndInfoWithItsClock) {
  auto version = StubTo<yorngrpc::VersionService>(*fleet_, "d0-m0");
  yorngrpc::VersionReply version_reply;
  // The temporary context lives until the end of the full expression, and so beyond the blocking
  // call that uses it.
  ASSERT_TRUE(version->GetVersion(CallContext().get(), {}, &version_reply).ok());
  EXPECT_EQ(version_reply.version(), kVersion);

  auto ping = StubTo<yorngrpc::PingService>(*fleet_, "d0-m0");
  yorngrpc::PingMessage ping_request;
  ping_request.set_payload("Hello there");
  yorngrpc::PongMessage pong;
  ASSERT_TRUE(ping->GetPong(CallContext().get(), ping_request, &pong).ok());
  EXPECT_EQ(pong.payload(), "Hello there");

  auto info = StubTo<yorngrpc::InfoService>(*fleet_, "d0-m1");
  yorngrpc::InfoReply reply;
  ASSERT_TRUE(info->GetInfo(CallContext().get(), {}, &reply).ok());
  EXPECT_EQ(reply.platform(), yorngrpc::PT_QCUM_P2);
  EXPECT_EQ(reply.platform_attributes().at("power_profile"), "default");
  // This has to be fatal, because qcus(3) below needs four entries. The hardware id counts from 0,
  // so the last of the four has id 3.
  ASSERT_EQ(reply.qcus_size(), 4);
  EXPECT_EQ(reply.qcus(3).qcu_hw_id(), 3U);
  EXPECT_EQ(reply.qcus(3).arch_id(), 2);
  EXPECT_EQ(reply.yorn_version(), kVersion);
  auto now = std::chrono::duration_cast<seconds>(std::chrono::system_clock::now().time_since_epoch()).count();
  // The clock is reported in whole seconds and read on both sides of a call, so five seconds of
  // difference are allowed.
  EXPECT_NEAR(static_cast<double>(reply.current_time()), static_cast<double>(now), 5.0);
}

// Starts a fleet of its own instead of using the fixture, because the offset must be in the spec
// before the machines start. With -3600 a machine asked at second 1000000 has to report about
// 996400.
TEST(FleetClockTest, ReportsItsClockWithTheMachinesOffset) {
  GeneratorOptions options;
  FleetSpec spec = GenerateFleet(options);
  spec.machines[0].clock_offset_seconds = -3600;
  auto fleet = StartFleet(spec);
  ASSERT_NE(fleet, nullptr);
  auto info = StubTo<yorngrpc::InfoService>(*fleet, "d0-m0");
  yorngrpc::InfoReply reply;
  ASSERT_TRUE(info->GetInfo(CallContext().get(), {}, &reply).ok());
  auto now = std::chrono::duration_cast<seconds>(std::chrono::system_clock::now().time_since_epoch()).count();
  EXPECT_NEAR(static_cast<double>(reply.current_time()), static_cast<double>(now - 3600), 5.0);
}

TEST_F(FleetTest, InjectedStatusAnswersWithItsCodeAndMessage) {
  // The rule names the method by its full gRPC path here, while the other tests use the short form
  // "PingService/GetPong". Both forms have to be accepted.
  SetFault("d0-m0", "/yorngrpc.PingService/GetPong", grpc::StatusCode::RESOURCE_EXHAUSTED);
  grpc::Status status = Ping("d0-m0");
  EXPECT_EQ(status.error_code(), grpc::StatusCode::RESOURCE_EXHAUSTED);
  EXPECT_EQ(status.error_message(), "injected by the test");
  // Other machines and methods are not touched.
  EXPECT_TRUE(Ping("d0-m1").ok());
  auto version = StubTo<yorngrpc::VersionService>(*fleet_, "d0-m0");
  yorngrpc::VersionReply reply;
  EXPECT_TRUE(version->GetVersion(CallContext().get(), {}, &reply).ok());
}

TEST_F(FleetTest, FailsOnlyTheFirstCallsWhenTold) {
  // The first two calls use up the rule, and the third must be answered normally although nobody
  // has removed it.
  SetFault("d0-m0", "PingService/GetPong", grpc::StatusCode::UNAVAILABLE, {}, false, /*times=*/2);
  EXPECT_EQ(Ping("d0-m0").error_code(), grpc::StatusCode::UNAVAILABLE);
  EXPECT_EQ(Ping("d0-m0").error_code(), grpc::StatusCode::UNAVAILABLE);
  EXPECT_TRUE(Ping("d0-m0").ok());
}

TEST_F(FleetTest, DelayedAnswerComesAfterTheDelay) {
  SetFault("d0-m0", "PingService/GetPong", 0, milliseconds(300));
  // The clock starts before the call is made, so the measured time covers the whole delay and
  // can't fall short of it when the machine waits as told.
  auto start = std::chrono::steady_clock::now();
  EXPECT_TRUE(Ping("d0-m0").ok());
  EXPECT_GE(std::chrono::steady_clock::now() - start, milliseconds(300));
}

TEST_F(FleetTest, DelayLongerThanTheDeadlineEndsWithDeadlineExceeded) {
  SetFault("d0-m0", "PingService/GetPong", 0, milliseconds(60000));
  auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(Ping("d0-m0", milliseconds(200)).error_code(), grpc::StatusCode::DEADLINE_EXCEEDED);
  // The limit lies between the 200 ms deadline and the 60 s delay, so it fails if the call returns
  // only once the delay is over.
  EXPECT_LT(std::chrono::steady_clock::now() - start, seconds(30));
}

TEST_F(FleetTest, HangEndsAtTheCallersDeadline) {
  SetFault("d0-m0", "PingService/GetPong", 0, {}, /*hang=*/true);
  auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(Ping("d0-m0", milliseconds(200)).error_code(), grpc::StatusCode::DEADLINE_EXCEEDED);
  EXPECT_LT(std::chrono::steady_clock::now() - start, seconds(30));
}

TEST_F(FleetTest, HangEndsWhenTheCallerCancels) {
  SetFault("d0-m0", "PingService/GetPong", 0, {}, /*hang=*/true);
  // The deadline is far beyond the 30 s limit below, so CANCELLED can come only from TryCancel.
  // The context is declared before the thread, which joins in its destructor, so it outlives the
  // thread's use of it.
  auto context = CallContext(milliseconds(60000));
  std::jthread canceller([&] {
    // Cancel once the call has reached the machine.
    EXPECT_TRUE(WaitForEntries(*fleet_, "d0-m0"));
    context->TryCancel();
  });
  auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(Ping("d0-m0", {}, context.get()).error_code(), grpc::StatusCode::CANCELLED);
  EXPECT_LT(std::chrono::steady_clock::now() - start, seconds(30));
}

TEST_F(FleetTest, StoppedListenerRefusesCallsUntilStartedAgainOnTheSamePort) {
  // Remembered before the stop, because a client that knows only this address must reach the
  // machine again after the restart.
  int port = *fleet_->Port("d0-m0");
  ASSERT_TRUE(fleet_->StopListener("d0-m0"));
  EXPECT_FALSE(fleet_->Machines()[0].listening);
  // A closed port must show as UNAVAILABLE, not as a call that runs into its two-second deadline.
  // The other machine has to keep answering in the meantime.
  EXPECT_EQ(Ping("d0-m0", milliseconds(2000)).error_code(), grpc::StatusCode::UNAVAILABLE);
  EXPECT_TRUE(Ping("d0-m1").ok());
  ASSERT_TRUE(fleet_->StartListener("d0-m0"));
  EXPECT_EQ(*fleet_->Port("d0-m0"), port);
  EXPECT_TRUE(Ping("d0-m0").ok());
}

TEST_F(FleetTest, StoppingTheListenerEndsAHangingCall) {
  SetFault("d0-m0", "PingService/GetPong", 0, {}, /*hang=*/true);
  // The stop comes from a second thread because Ping blocks on the hanging call. Waiting for the
  // journal entry makes sure that the call is already inside the machine: stopping earlier would
  // test a refused connection instead.
  std::jthread stopper([&] {
    EXPECT_TRUE(WaitForEntries(*fleet_, "d0-m0"));
    ASSERT_TRUE(fleet_->StopListener("d0-m0"));
  });
  auto start = std::chrono::steady_clock::now();
  grpc::Status status = Ping("d0-m0", milliseconds(60000));
  EXPECT_EQ(status.error_code(), grpc::StatusCode::UNAVAILABLE);
  EXPECT_LT(std::chrono::steady_clock::now() - start, seconds(30));
}

// Each step corrects the previous mistake and makes one new one, so every refusal has a single
// cause. Code 17 is one above UNAUTHENTICATED (16), the highest gRPC status code. The empty list
// at the end shows that a refused rule leaves nothing behind.
TEST_F(FleetTest, RefusesRulesForUnknownMachinesMethodsAndCodes) {
  FaultRule rule;
  rule.machine = "d9-m9";
  rule.method = "PingService/GetPong";
  EXPECT_FALSE(fleet_->SetFault(rule));
  rule.machine = "d0-m0";
  rule.method = "PingService/GetPing";
  EXPECT_FALSE(fleet_->SetFault(rule));
  rule.method = "PingService/GetPong";
  rule.code = 17;
  EXPECT_FALSE(fleet_->SetFault(rule));
  EXPECT_TRUE(fleet_->faults().List().empty());
}

// Reads the journal without a filter, so the one entry also shows that nothing else was recorded.
// The method appears without its package, and the request as JSON with the protobuf field names as
// keys.
TEST_F(FleetTest, JournalHoldsEachRequestWithItsMachineAndMethod) {
  ASSERT_TRUE(Ping("d0-m1").ok());
  std::vector<JournalEntry> entries = fleet_->journal().Entries();
  ASSERT_EQ(entries.size(), 1U);
  nlohmann::json entry = Journal::ToJson(entries[0]);
  EXPECT_EQ(entry["machine"], "d0-m1");
  EXPECT_EQ(entry["method"], "PingService/GetPong");
  EXPECT_EQ(entry["request"], nlohmann::json({{"payload", "Hello there"}}));
}

}  // namespace
}  // namespace qavo::yornsim
