/*
 * Turns each started operation of Agent into a blocking call. A synchronous method names its Async
 * counterpart by member pointer and passes it with its own arguments to WaitForStarted, which
 * reads the result type off that pointer, starts the operation and waits through AwaitOnCaller.
 * The Async forms are virtual, so the call through the pointer reaches the implementation's
 * override. No state is kept here between calls. The generated yorn.pb.h is needed because
 * requests are copied and replies returned by value, while agent.h only declares those messages.
 */
#include "agent/agent.h"

#include <tuple>
#include <utility>

#include "agent/caller_queue.h"
#include "yorn.pb.h"

namespace qavo {
namespace {

// The value that a started form hands its completion, the last parameter.
template <typename Start>
struct StartedValue;

// Matches a non-const member function that returns void and picks the last of its parameters. For
// AsyncQcuReset the parameters are the context, the request and Completion<bool>; with three of
// them the index is 2, Of unwraps Completion<bool>, and the type is bool.
template <typename... Params>
struct StartedValue<void (Agent::*)(Params...)> {
  // Left undefined on purpose of the match below: a started form whose last parameter is anything
  // but a Completion fails to compile instead of yielding a wrong type.
  template <typename Done>
  struct Of;
  // Matches a Completion taken by value only; a reference to one would select the undefined
  // primary template.
  template <typename T>
  struct Of<Completion<T>> {
    using type = T;
  };
  using type = typename Of<std::tuple_element_t<sizeof...(Params) - 1, std::tuple<Params...>>>::type;
};

// Starts `agent`'s operation `start` with `args` and waits on the calling
// thread's own queue for its outcome.
template <typename Start, typename... Args>
auto WaitForStarted(Agent& agent, Start start, const Args&... args) {
  using T = typename StartedValue<Start>::type;
  // T is spelled out because it cannot be deduced from the lambda. The arguments are const
  // lvalues, so a started form that takes its request by value gets its own copy and the caller's
  // message stays unchanged. The lambda refers to them by reference, which relies on this frame
  // staying alive while the operation is being started. The completion goes last, matching the
  // position StartedValue reads.
  return AwaitOnCaller<T>([&](Completion<T> done) { (agent.*start)(args..., std::move(done)); });
}

}  // namespace

// The completion carries no value here, so the result tells only success or the error.
Result<void> Agent::CheckVersion(const Context& ctx) { return WaitForStarted(*this, &Agent::AsyncCheckVersion, ctx); }

// The duration is the one the started form hands to its completion, not the time this thread spent
// waiting.
Result<std::chrono::nanoseconds> Agent::Ping(const Context& ctx) {
  return WaitForStarted(*this, &Agent::AsyncPing, ctx);
}

Result<yorngrpc::InfoReply> Agent::GetInfo(const Context& ctx) {
  return WaitForStarted(*this, &Agent::AsyncGetInfo, ctx);
}

// The by-value request parameter of the started form is copied from `request`, so the caller may
// reuse its message for another call.
Result<yorngrpc::QcuAttributesReply> Agent::GetQCUAttributes(const Context& ctx,
                                                             const yorngrpc::QcuAttributesRequest& request) {
  return WaitForStarted(*this, &Agent::AsyncGetQCUAttributes, ctx, request);
}

Result<yorngrpc::SetQcuAttributesReply> Agent::SetQCUAttributes(const Context& ctx,
                                                                const yorngrpc::SetQcuAttributesRequest& request) {
  return WaitForStarted(*this, &Agent::AsyncSetQCUAttributes, ctx, request);
}

Result<yorngrpc::QCUStatusReply> Agent::GetQCUStatus(const Context& ctx) {
  return WaitForStarted(*this, &Agent::AsyncGetQCUStatus, ctx);
}

Result<yorngrpc::NetInterfaceStatusReply> Agent::GetNetInterfaceStatus(const Context& ctx) {
  return WaitForStarted(*this, &Agent::AsyncGetNetInterfaceStatus, ctx);
}

Result<yorngrpc::PfcNetInterfaceStatusReply> Agent::GetPfcNetInterfaceStatus(const Context& ctx) {
  return WaitForStarted(*this, &Agent::AsyncGetPfcNetInterfaceStatus, ctx);
}

Result<yorngrpc::PortStatusReply> Agent::GetPortStatus(const Context& ctx, const yorngrpc::PortStatusRequest& request) {
  return WaitForStarted(*this, &Agent::AsyncGetPortStatus, ctx, request);
}

// The completion's value is the whole vector, so the metrics arrive together once the operation
// ends, not one by one.
Result<std::vector<yorngrpc::Metric>> Agent::GetMetrics(const Context& ctx) {
  return WaitForStarted(*this, &Agent::AsyncGetMetrics, ctx);
}

Result<void> Agent::QcuAttach(const Context& ctx, const yorngrpc::QcuAttachRequest& request) {
  return WaitForStarted(*this, &Agent::AsyncQcuAttach, ctx, request);
}

Result<void> Agent::QcuDetach(const Context& ctx, const yorngrpc::QcuDetachRequest& request) {
  return WaitForStarted(*this, &Agent::AsyncQcuDetach, ctx, request);
}

Result<void> Agent::QcuReady(const Context& ctx, const yorngrpc::QcuReadyRequest& request) {
  return WaitForStarted(*this, &Agent::AsyncQcuReady, ctx, request);
}

Result<void> Agent::QcuForceConfigState(const Context& ctx, const yorngrpc::QcuForceConfigStateRequest& request) {
  return WaitForStarted(*this, &Agent::AsyncQcuForceConfigState, ctx, request);
}

Result<void> Agent::QcuConfigure(const Context& ctx, const yorngrpc::QcuConfigureRequest& request) {
  return WaitForStarted(*this, &Agent::AsyncQcuConfigure, ctx, request);
}

Result<void> Agent::QcuLinkConfigure(const Context& ctx, const yorngrpc::QcuLinkConfigureRequest& request) {
  return WaitForStarted(*this, &Agent::AsyncQcuLinkConfigure, ctx, request);
}

Result<void> Agent::QcuLinkTrainingInitialise(const Context& ctx,
                                              const yorngrpc::QcuLinkTrainingInitialiseRequest& request) {
  return WaitForStarted(*this, &Agent::AsyncQcuLinkTrainingInitialise, ctx, request);
}

Result<void> Agent::QcuLinkTrainingFinalise(const Context& ctx,
                                            const yorngrpc::QcuLinkTrainingFinaliseRequest& request) {
  return WaitForStarted(*this, &Agent::AsyncQcuLinkTrainingFinalise, ctx, request);
}

Result<void> Agent::QcuLinkTeardown(const Context& ctx, const yorngrpc::QcuLinkTeardownRequest& request) {
  return WaitForStarted(*this, &Agent::AsyncQcuLinkTeardown, ctx, request);
}

// The id list is copied for the started operation, so the caller's vector is left as it was.
Result<void> Agent::QcuTraining(const Context& ctx, const std::vector<std::uint32_t>& qcu_hw_ids) {
  return WaitForStarted(*this, &Agent::AsyncQcuTraining, ctx, qcu_hw_ids);
}

Result<void> Agent::QcuTeardown(const Context& ctx, const std::vector<std::uint32_t>& qcu_hw_ids) {
  return WaitForStarted(*this, &Agent::AsyncQcuTeardown, ctx, qcu_hw_ids);
}

// Two answers come back: the error, if the call failed, and on success whether more reset stages
// remain. A false value is therefore not a failure. One call starts one operation; repeating it
// while the value is true is up to the caller.
Result<bool> Agent::QcuReset(const Context& ctx, const yorngrpc::QcuResetRequest& request) {
  return WaitForStarted(*this, &Agent::AsyncQcuReset, ctx, request);
}

Result<yorngrpc::GatewayStatusReply> Agent::GetGatewayStatus(const Context& ctx) {
  return WaitForStarted(*this, &Agent::AsyncGetGatewayStatus, ctx);
}

Result<void> Agent::GatewayConfigure(const Context& ctx, const yorngrpc::GatewayConfigureRequest& request) {
  return WaitForStarted(*this, &Agent::AsyncGatewayConfigure, ctx, request);
}

Result<void> Agent::GatewayConfigureSync(const Context& ctx, const yorngrpc::GatewayConfigureSyncRequest& request) {
  return WaitForStarted(*this, &Agent::AsyncGatewayConfigureSync, ctx, request);
}

Result<void> Agent::GatewayConfigureGwLink(const Context& ctx, const yorngrpc::GatewayConfigureGwLinkRequest& request) {
  return WaitForStarted(*this, &Agent::AsyncGatewayConfigureGwLink, ctx, request);
}

Result<void> Agent::GatewayConfigurePacketBridge(const Context& ctx,
                                                 const yorngrpc::GatewayConfigurePacketBridgeRequest& request) {
  return WaitForStarted(*this, &Agent::AsyncGatewayConfigurePacketBridge, ctx, request);
}

// The request type carries GwLink in its name although the method does not; it is a different
// message from the one GatewayConfigureGwLink takes.
Result<void> Agent::GatewayConfigureSoftReset(const Context& ctx,
                                              const yorngrpc::GatewayConfigureGwLinkSoftResetRequest& request) {
  return WaitForStarted(*this, &Agent::AsyncGatewayConfigureSoftReset, ctx, request);
}

// The flag passes through as a plain bool, and the result type still comes from the last
// parameter. Unlike GatewayConfigureSync, which reports only success or failure, this hands back
// the agent's sync reply.
Result<yorngrpc::GatewayConfigureSyncReply> Agent::SetGatewayOverrideMode(const Context& ctx, bool packetized_sync) {
  return WaitForStarted(*this, &Agent::AsyncSetGatewayOverrideMode, ctx, packetized_sync);
}

// Needs the gateway in OVERRIDE mode, so SetGatewayOverrideMode comes first. The mode is not
// checked here.
Result<yorngrpc::GatewayOverrideSyncReply> Agent::OverrideSyncPorts(
    const Context& ctx, const yorngrpc::GatewayOverrideSyncRequest& request) {
  return WaitForStarted(*this, &Agent::AsyncOverrideSyncPorts, ctx, request);
}

Result<yorngrpc::ServiceStatusReply> Agent::GetServiceStatus(const Context& ctx,
                                                             const yorngrpc::ServiceStatusRequest& request) {
  return WaitForStarted(*this, &Agent::AsyncGetServiceStatus, ctx, request);
}

Result<void> Agent::ServiceConfigure(const Context& ctx, const yorngrpc::ServiceConfigureRequest& request) {
  return WaitForStarted(*this, &Agent::AsyncServiceConfigure, ctx, request);
}

Result<void> Agent::ServiceTeardown(const Context& ctx, const yorngrpc::ServiceTeardownRequest& request) {
  return WaitForStarted(*this, &Agent::AsyncServiceTeardown, ctx, request);
}

// The three integers have the same type and are matched by position alone, so swapping two of them
// still compiles. Keep their order equal to AsyncConfigureTraffic's.
Result<void> Agent::ConfigureTraffic(const Context& ctx, int qcu_hw_id, int num_qcus, int dnc) {
  return WaitForStarted(*this, &Agent::AsyncConfigureTraffic, ctx, qcu_hw_id, num_qcus, dnc);
}

Result<void> Agent::RunTraffic(const Context& ctx, int qcu_hw_id) {
  return WaitForStarted(*this, &Agent::AsyncRunTraffic, ctx, qcu_hw_id);
}

Result<void> Agent::StopTraffic(const Context& ctx, int qcu_hw_id) {
  return WaitForStarted(*this, &Agent::AsyncStopTraffic, ctx, qcu_hw_id);
}

Result<yorngrpc::TrafficStatusReply> Agent::GetTrafficStatus(const Context& ctx) {
  return WaitForStarted(*this, &Agent::AsyncGetTrafficStatus, ctx);
}

Result<void> Agent::RunGwTraffic(const Context& ctx, const yorngrpc::GwTrafficRunRequest& request) {
  return WaitForStarted(*this, &Agent::AsyncRunGwTraffic, ctx, request);
}

Result<void> Agent::StopGwTraffic(const Context& ctx, const yorngrpc::GwTrafficStopRequest& request) {
  return WaitForStarted(*this, &Agent::AsyncStopGwTraffic, ctx, request);
}

Result<yorngrpc::GwTrafficStatusReply> Agent::GetGwTrafficStatus(const Context& ctx,
                                                                 const yorngrpc::GwTrafficStatusRequest& request) {
  return WaitForStarted(*this, &Agent::AsyncGetGwTrafficStatus, ctx, request);
}

}  // namespace qavo
