// MockAgent is a gMock Agent for the tests of the components that hold
// agents. Out of the box it behaves as an agent that is always there and
// answers at once: ID and SetID keep the id it was made with, Details
// describes it with the unsupported platform, every started operation ends
// on the calling thread with an empty reply or plain success, and AsyncPause
// waits out its delay on the calling thread. Tests set expectations or
// actions on the started forms they care about, answering with Answer below;
// the synchronous forms (agent.h) wait for the started ones, so an
// expectation on AsyncGetInfo also governs GetInfo. Wrap it in
// testing::NiceMock to silence the rest.
//
//   EXPECT_CALL(agent, AsyncQcuReset).WillOnce(test::Answer(true));
//   ON_CALL(agent, AsyncGetInfo).WillByDefault(test::Answer(Fail(Error("no route"))));
//
// Thread-safety: as gMock's mocks: calls may come from any thread;
// expectations are set before the calls they govern.
#pragma once

#include <gmock/gmock.h>

#include <chrono>
#include <cstdint>
#include <mutex>
#include <tuple>
#include <utility>
#include <vector>

#include "agent/agent.h"
#include "yorn.pb.h"

namespace qavo::test {

// A gMock action for a started form: ends it at once, on the calling
// thread, by handing its completion (the last argument) `outcome`: a reply,
// a value, or an error as Fail(...) makes it.
template <typename Outcome>
auto Answer(Outcome outcome) {
  // The generic parameter pack lets one action fit started forms of differing argument counts and
  // completion types. The outcome is moved into the lambda once and is const there, since the
  // lambda is not mutable, so the same action can serve repeated calls and gives each of them the
  // same outcome.
  return [outcome = std::move(outcome)](auto&&... args) {
    // The index counts the completion from the end: AsyncQcuReset(ctx, request, done) has three
    // arguments, so element 2 is taken, and for AsyncPing(ctx, done) it is element 1. The tuple
    // holds references only, so `done` still refers to the argument itself after the temporary
    // tuple is gone. A method without arguments has no such element, and the action does not
    // compile for it.
    auto& done = std::get<sizeof...(args) - 1>(std::forward_as_tuple(args...));
    // The outcome is turned into what the completion takes only here, so a mismatch shows up as a
    // compile error where the action is used. The completion runs before the mocked call returns:
    // a caller that holds a non-recursive lock across the call and takes it again in its
    // completion would deadlock.
    done(outcome);
  };
}

// The same, with an empty reply or plain success.
inline auto Answer() {
  // This is an overload of its own because a bare {} has no type from which the template above
  // could deduce Outcome.
  return [](auto&&... args) {
    auto& done = std::get<sizeof...(args) - 1>(std::forward_as_tuple(args...));
    // The braces take the parameter type of whichever completion is called, which is how one
    // action serves both Completion<void> and the completions that carry a reply.
    done({});
  };
}

// The constructor installs default actions with ON_CALL, and the MOCK_METHOD lines below supply
// the overrides they act on. gMock prefers the newest matching ON_CALL, so a test's own default
// replaces the one set here, and an EXPECT_CALL without an action still falls back on it.
class MockAgent : public Agent {
 public:
  // ON_CALL sets behaviour without expecting a call, so a test that does not care about a method
  // need not mention it. The actions capture `this`, which stays valid because the mutex member
  // makes the mock neither copyable nor movable.
  explicit MockAgent(AgentID id) : id_(std::move(id)) {
    // Returns a copy made under the lock, so a later SetID cannot change an id already handed out.
    // gMock does not hold its own lock while an action runs, hence the mutex here.
    ON_CALL(*this, ID).WillByDefault([this] {
      std::lock_guard lock(mu_);
      return id_;
    });
    ON_CALL(*this, SetID).WillByDefault([this](AgentID new_id) {
      std::lock_guard lock(mu_);
      id_ = std::move(new_id);
    });
    // Goes through the mocked ID() rather than id_, so the details follow both SetID and an ID
    // action set by a test. The inner call also counts towards expectations on ID. It must be made
    // without holding mu_, which ID's default action locks.
    ON_CALL(*this, Details).WillByDefault([this] { return AgentDetails::New(ID(), Platform::UNSUPPORTED, {}, ""); });
    // Unlike the forms below, this one blocks its caller for the delay, so a loop that pauses
    // between polls keeps its pace. A test that wants no waiting can set Answer() here instead.
    ON_CALL(*this, AsyncPause)
        .WillByDefault([](const Context& ctx, std::chrono::nanoseconds delay, Completion<void> done) {
          // A false result means the context ended before the delay did, and its error becomes the
          // outcome. Returning at once keeps the completion from being called a second time below.
          if (!Sleep(ctx, delay)) return done(Fail(*ctx.Err()));
          done({});
        });

    // Without an action, gMock's default for a void method just returns and leaves `done`
    // uncalled, so a synchronous form waiting for it would hang. A started form added to Agent
    // therefore needs a line here as well as its MOCK_METHOD.
    ON_CALL(*this, AsyncCheckVersion).WillByDefault(Answer());
    ON_CALL(*this, AsyncPing).WillByDefault(Answer());
    ON_CALL(*this, AsyncGetInfo).WillByDefault(Answer());
    ON_CALL(*this, AsyncGetQCUAttributes).WillByDefault(Answer());
    ON_CALL(*this, AsyncSetQCUAttributes).WillByDefault(Answer());
    // An empty status reply has no qcus() entries, so code that looks for a particular QCU finds
    // none. Tests of such code answer with a filled reply.
    ON_CALL(*this, AsyncGetQCUStatus).WillByDefault(Answer());
    ON_CALL(*this, AsyncGetNetInterfaceStatus).WillByDefault(Answer());
    ON_CALL(*this, AsyncGetPfcNetInterfaceStatus).WillByDefault(Answer());
    ON_CALL(*this, AsyncGetPortStatus).WillByDefault(Answer());
    ON_CALL(*this, AsyncGetMetrics).WillByDefault(Answer());
    ON_CALL(*this, AsyncQcuAttach).WillByDefault(Answer());
    ON_CALL(*this, AsyncQcuDetach).WillByDefault(Answer());
    ON_CALL(*this, AsyncQcuReady).WillByDefault(Answer());
    ON_CALL(*this, AsyncQcuForceConfigState).WillByDefault(Answer());
    ON_CALL(*this, AsyncQcuConfigure).WillByDefault(Answer());
    ON_CALL(*this, AsyncQcuLinkConfigure).WillByDefault(Answer());
    ON_CALL(*this, AsyncQcuLinkTrainingInitialise).WillByDefault(Answer());
    ON_CALL(*this, AsyncQcuLinkTrainingFinalise).WillByDefault(Answer());
    ON_CALL(*this, AsyncQcuLinkTeardown).WillByDefault(Answer());
    ON_CALL(*this, AsyncQcuTraining).WillByDefault(Answer());
    ON_CALL(*this, AsyncQcuTeardown).WillByDefault(Answer());
    ON_CALL(*this, AsyncQcuReset).WillByDefault(Answer());
    ON_CALL(*this, AsyncGetGatewayStatus).WillByDefault(Answer());
    ON_CALL(*this, AsyncGatewayConfigure).WillByDefault(Answer());
    ON_CALL(*this, AsyncGatewayConfigureSync).WillByDefault(Answer());
    ON_CALL(*this, AsyncGatewayConfigureGwLink).WillByDefault(Answer());
    ON_CALL(*this, AsyncGatewayConfigurePacketBridge).WillByDefault(Answer());
    ON_CALL(*this, AsyncGatewayConfigureSoftReset).WillByDefault(Answer());
    ON_CALL(*this, AsyncSetGatewayOverrideMode).WillByDefault(Answer());
    ON_CALL(*this, AsyncOverrideSyncPorts).WillByDefault(Answer());
    // Likewise, the empty reply's service_statuses() map holds no hardware id.
    ON_CALL(*this, AsyncGetServiceStatus).WillByDefault(Answer());
    ON_CALL(*this, AsyncServiceConfigure).WillByDefault(Answer());
    ON_CALL(*this, AsyncServiceTeardown).WillByDefault(Answer());
    ON_CALL(*this, AsyncConfigureTraffic).WillByDefault(Answer());
    ON_CALL(*this, AsyncRunTraffic).WillByDefault(Answer());
    ON_CALL(*this, AsyncStopTraffic).WillByDefault(Answer());
    ON_CALL(*this, AsyncGetTrafficStatus).WillByDefault(Answer());
    ON_CALL(*this, AsyncRunGwTraffic).WillByDefault(Answer());
    ON_CALL(*this, AsyncStopGwTraffic).WillByDefault(Answer());
    ON_CALL(*this, AsyncGetGwTrafficStatus).WillByDefault(Answer());
  }

  MOCK_METHOD(AgentID, ID, (), (const, override));
  MOCK_METHOD(void, SetID, (AgentID id), (override));
  // IsValid, Dial and Close have no default action above, so they return gMock's built-in default,
  // a default-constructed Result<void>. They take no completion, so a test changes them with
  // testing::Return and not with Answer.
  MOCK_METHOD(Result<void>, IsValid, (), (const, override));
  MOCK_METHOD(CheckedAgentDetails, Details, (), (const, override));
  MOCK_METHOD(Result<void>, Dial, (), (override));
  MOCK_METHOD(Result<void>, Close, (), (override));

  // The completion has to stay the last parameter of every started form, because Answer finds it
  // by position.
  MOCK_METHOD(void, AsyncCheckVersion, (const Context& ctx, Completion<void> done), (override));
  MOCK_METHOD(void, AsyncPing, (const Context& ctx, Completion<std::chrono::nanoseconds> done), (override));
  MOCK_METHOD(void, AsyncGetInfo, (const Context& ctx, Completion<yorngrpc::InfoReply> done), (override));
  MOCK_METHOD(void, AsyncGetQCUAttributes,
              (const Context& ctx, yorngrpc::QcuAttributesRequest request,
               Completion<yorngrpc::QcuAttributesReply> done),
              (override));
  MOCK_METHOD(void, AsyncSetQCUAttributes,
              (const Context& ctx, yorngrpc::SetQcuAttributesRequest request,
               Completion<yorngrpc::SetQcuAttributesReply> done),
              (override));
  MOCK_METHOD(void, AsyncGetQCUStatus, (const Context& ctx, Completion<yorngrpc::QCUStatusReply> done), (override));
  MOCK_METHOD(void, AsyncGetNetInterfaceStatus,
              (const Context& ctx, Completion<yorngrpc::NetInterfaceStatusReply> done), (override));
  MOCK_METHOD(void, AsyncGetPfcNetInterfaceStatus,
              (const Context& ctx, Completion<yorngrpc::PfcNetInterfaceStatusReply> done), (override));
  MOCK_METHOD(void, AsyncGetPortStatus,
              (const Context& ctx, yorngrpc::PortStatusRequest request, Completion<yorngrpc::PortStatusReply> done),
              (override));
  // MOCK_METHOD splits its arguments at commas outside parentheses. This type has none within its
  // angle brackets; one such as std::map<K, V> would need parentheses of its own or an alias.
  MOCK_METHOD(void, AsyncGetMetrics, (const Context& ctx, Completion<std::vector<yorngrpc::Metric>> done), (override));
  MOCK_METHOD(void, AsyncQcuAttach, (const Context& ctx, yorngrpc::QcuAttachRequest request, Completion<void> done),
              (override));
  MOCK_METHOD(void, AsyncQcuDetach, (const Context& ctx, yorngrpc::QcuDetachRequest request, Completion<void> done),
              (override));
  MOCK_METHOD(void, AsyncQcuReady, (const Context& ctx, yorngrpc::QcuReadyRequest request, Completion<void> done),
              (override));
  MOCK_METHOD(void, AsyncQcuForceConfigState,
              (const Context& ctx, yorngrpc::QcuForceConfigStateRequest request, Completion<void> done), (override));
  MOCK_METHOD(void, AsyncQcuConfigure,
              (const Context& ctx, yorngrpc::QcuConfigureRequest request, Completion<void> done), (override));
  MOCK_METHOD(void, AsyncQcuLinkConfigure,
              (const Context& ctx, yorngrpc::QcuLinkConfigureRequest request, Completion<void> done), (override));
  MOCK_METHOD(void, AsyncQcuLinkTrainingInitialise,
              (const Context& ctx, yorngrpc::QcuLinkTrainingInitialiseRequest request, Completion<void> done),
              (override));
  MOCK_METHOD(void, AsyncQcuLinkTrainingFinalise,
              (const Context& ctx, yorngrpc::QcuLinkTrainingFinaliseRequest request, Completion<void> done),
              (override));
  MOCK_METHOD(void, AsyncQcuLinkTeardown,
              (const Context& ctx, yorngrpc::QcuLinkTeardownRequest request, Completion<void> done), (override));
  // The hardware ids arrive as a plain vector, not inside a request, so an expectation can match
  // them directly, for example with ElementsAre(0u, 1u).
  MOCK_METHOD(void, AsyncQcuTraining,
              (const Context& ctx, std::vector<std::uint32_t> qcu_hw_ids, Completion<void> done), (override));
  MOCK_METHOD(void, AsyncQcuTeardown,
              (const Context& ctx, std::vector<std::uint32_t> qcu_hw_ids, Completion<void> done), (override));
  MOCK_METHOD(void, AsyncQcuReset, (const Context& ctx, yorngrpc::QcuResetRequest request, Completion<bool> done),
              (override));
  MOCK_METHOD(void, AsyncGetGatewayStatus, (const Context& ctx, Completion<yorngrpc::GatewayStatusReply> done),
              (override));
  MOCK_METHOD(void, AsyncGatewayConfigure,
              (const Context& ctx, yorngrpc::GatewayConfigureRequest request, Completion<void> done), (override));
  MOCK_METHOD(void, AsyncGatewayConfigureSync,
              (const Context& ctx, yorngrpc::GatewayConfigureSyncRequest request, Completion<void> done), (override));
  MOCK_METHOD(void, AsyncGatewayConfigureGwLink,
              (const Context& ctx, yorngrpc::GatewayConfigureGwLinkRequest request, Completion<void> done), (override));
  MOCK_METHOD(void, AsyncGatewayConfigurePacketBridge,
              (const Context& ctx, yorngrpc::GatewayConfigurePacketBridgeRequest request, Completion<void> done),
              (override));
  MOCK_METHOD(void, AsyncGatewayConfigureSoftReset,
              (const Context& ctx, yorngrpc::GatewayConfigureGwLinkSoftResetRequest request, Completion<void> done),
              (override));
  // This form carries a GatewayConfigureSyncReply, while AsyncGatewayConfigureSync ends in plain
  // success or an error, so an Answer holding that reply fits only this one.
  MOCK_METHOD(void, AsyncSetGatewayOverrideMode,
              (const Context& ctx, bool packetized_sync, Completion<yorngrpc::GatewayConfigureSyncReply> done),
              (override));
  MOCK_METHOD(void, AsyncOverrideSyncPorts,
              (const Context& ctx, yorngrpc::GatewayOverrideSyncRequest request,
               Completion<yorngrpc::GatewayOverrideSyncReply> done),
              (override));
  MOCK_METHOD(void, AsyncGetServiceStatus,
              (const Context& ctx, yorngrpc::ServiceStatusRequest request,
               Completion<yorngrpc::ServiceStatusReply> done),
              (override));
  MOCK_METHOD(void, AsyncServiceConfigure,
              (const Context& ctx, yorngrpc::ServiceConfigureRequest request, Completion<void> done), (override));
  MOCK_METHOD(void, AsyncServiceTeardown,
              (const Context& ctx, yorngrpc::ServiceTeardownRequest request, Completion<void> done), (override));
  // Three ints follow one another, so the compiler cannot catch matchers given in the wrong order.
  // With five arguments, Answer picks element 4.
  MOCK_METHOD(void, AsyncConfigureTraffic,
              (const Context& ctx, int qcu_hw_id, int num_qcus, int dnc, Completion<void> done), (override));
  MOCK_METHOD(void, AsyncRunTraffic, (const Context& ctx, int qcu_hw_id, Completion<void> done), (override));
  MOCK_METHOD(void, AsyncStopTraffic, (const Context& ctx, int qcu_hw_id, Completion<void> done), (override));
  MOCK_METHOD(void, AsyncGetTrafficStatus, (const Context& ctx, Completion<yorngrpc::TrafficStatusReply> done),
              (override));
  MOCK_METHOD(void, AsyncRunGwTraffic,
              (const Context& ctx, yorngrpc::GwTrafficRunRequest request, Completion<void> done), (override));
  MOCK_METHOD(void, AsyncStopGwTraffic,
              (const Context& ctx, yorngrpc::GwTrafficStopRequest request, Completion<void> done), (override));
  MOCK_METHOD(void, AsyncGetGwTrafficStatus,
              (const Context& ctx, yorngrpc::GwTrafficStatusRequest request,
               Completion<yorngrpc::GwTrafficStatusReply> done),
              (override));
  // The delay is in nanoseconds, and chrono converts coarser units exactly: an expected
  // std::chrono::milliseconds(5) matches a delay of 5000000 ns.
  MOCK_METHOD(void, AsyncPause, (const Context& ctx, std::chrono::nanoseconds delay, Completion<void> done),
              (override));

 private:
  // Need not be mutable although ID is const: the actions lock it through the non-const `this`
  // captured in the constructor.
  std::mutex mu_;
  // Changed only by SetID's default action. If a test replaces that action, ID's default goes on
  // returning the earlier id.
  AgentID id_;  // guarded by mu_
};

}  // namespace qavo::test
