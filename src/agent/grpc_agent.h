// GrpcAgent is the client end of the agent protocol for one machine: the
// Agent that the controller uses to reach a real yorn agent over gRPC.
//
// It keeps the agent's details (id, platform, platform attributes, address)
// and, between Dial and Close, one plaintext connection (agent_connection.h).
// Every remote operation first checks that the agent's version is
// compatible with the controller's, unless version checking is off, and
// then makes its one call; the check and the call each run under their own
// time-out (call_deadline.h), so one operation can take up to twice it. The
// check is repeated before every operation: the agent may have been
// upgraded in between.
//
// A failed call comes back as "(Agent <id>: <operation>: <message>)" with
// the call's status code, the id being the agent's current one; errors made
// here (an undeclared platform, missing attributes, a gateway outside
// OVERRIDE mode, no connection) read the same but carry no code. An
// incompatible version fails every operation with the error of the version
// rule, unchanged. Every call is logged and timed by the connection's
// interceptor under the id the agent had when it was dialled.
//
// Operations before Dial or after Close fail with "agent is not connected"
// in that form.
//
// Every operation is made in its started form (agent.h): the version check,
// the call and what the operation makes of the reply follow one another as
// started calls. Their calls end on the connection's call queue, and the
// completions run on its threads. Agent's synchronous forms wait on their
// caller's own queue (caller_queue.h) instead: the calling thread, blocked
// in any case, runs the ends of the operation's calls itself, so no thread
// of the call queue takes part and none hands the outcome over.
//
// Thread-safety: every method may be called from any thread at any time.
// Operations share the connection; Dial and Close swap it under a lock that
// no call holds while it waits for the agent, and Close ends the calls that
// are still running with CANCELLED.
#pragma once

#include <chrono>
#include <memory>
#include <shared_mutex>
#include <string>
#include <string_view>
#include <type_traits>

#include "agent/agent.h"
#include "logging/logger.h"

namespace yorngrpc {
class QcuLinkStateRequest;
}  // namespace yorngrpc

namespace qavo {

namespace metrics {
class HistogramVec;
}  // namespace metrics

class AgentConnection;
class CallQueue;
template <typename Stub, typename Request, typename Reply>
struct RemoteMethod;

// What every GrpcAgent of one component shares.
struct GrpcAgentOptions {
  // Never null: every call is logged.
  LoggerPtr logger;
  // Never null: the queue every call is made on; it outlives the agents.
  CallQueue* calls = nullptr;
  // The process's agent-call latency histogram (agent_call_latency.h);
  // null when the process exports no metrics.
  std::shared_ptr<metrics::HistogramVec> latency;
  // The controller's own version, compared with each agent's.
  std::string qavo_version;
  // Skips the version check before each operation.
  bool ignore_version = false;
  // The time-out of each remote call.
  std::chrono::nanoseconds call_timeout = std::chrono::seconds(240);
};

class GrpcAgent final : public Agent {
 public:
  // An agent named `id` at `address` (host:port) with the unsupported
  // platform and no attributes, not yet connected. Fails only when those
  // details fail their attribute check, which they never do.
  static Result<std::unique_ptr<GrpcAgent>> New(AgentID id, std::string address, GrpcAgentOptions options);

  AgentID ID() const override;
  void SetID(AgentID id) override;
  Result<void> IsValid() const override;
  CheckedAgentDetails Details() const override;

  // Opens the connection in the background and returns at once. Dialling
  // again replaces the connection: calls on the old one finish on it.
  Result<void> Dial() override;
  Result<void> Close() override;

  void AsyncCheckVersion(const Context& ctx, Completion<void> done) override;
  void AsyncPing(const Context& ctx, Completion<std::chrono::nanoseconds> done) override;

  // Also stores the agent's platform and, when they pass that platform's
  // check, its platform attributes.
  void AsyncGetInfo(const Context& ctx, Completion<yorngrpc::InfoReply> done) override;
  void AsyncGetQCUAttributes(const Context& ctx, yorngrpc::QcuAttributesRequest request,
                             Completion<yorngrpc::QcuAttributesReply> done) override;
  void AsyncSetQCUAttributes(const Context& ctx, yorngrpc::SetQcuAttributesRequest request,
                             Completion<yorngrpc::SetQcuAttributesReply> done) override;
  void AsyncGetQCUStatus(const Context& ctx, Completion<yorngrpc::QCUStatusReply> done) override;
  void AsyncGetNetInterfaceStatus(const Context& ctx, Completion<yorngrpc::NetInterfaceStatusReply> done) override;
  void AsyncGetPfcNetInterfaceStatus(const Context& ctx,
                                     Completion<yorngrpc::PfcNetInterfaceStatusReply> done) override;
  void AsyncGetPortStatus(const Context& ctx, yorngrpc::PortStatusRequest request,
                          Completion<yorngrpc::PortStatusReply> done) override;
  void AsyncGetMetrics(const Context& ctx, Completion<std::vector<yorngrpc::Metric>> done) override;

  void AsyncQcuAttach(const Context& ctx, yorngrpc::QcuAttachRequest request, Completion<void> done) override;
  void AsyncQcuDetach(const Context& ctx, yorngrpc::QcuDetachRequest request, Completion<void> done) override;
  void AsyncQcuReady(const Context& ctx, yorngrpc::QcuReadyRequest request, Completion<void> done) override;
  void AsyncQcuForceConfigState(const Context& ctx, yorngrpc::QcuForceConfigStateRequest request,
                                Completion<void> done) override;
  void AsyncQcuConfigure(const Context& ctx, yorngrpc::QcuConfigureRequest request, Completion<void> done) override;
  void AsyncQcuLinkConfigure(const Context& ctx, yorngrpc::QcuLinkConfigureRequest request,
                             Completion<void> done) override;
  void AsyncQcuLinkTrainingInitialise(const Context& ctx, yorngrpc::QcuLinkTrainingInitialiseRequest request,
                                      Completion<void> done) override;
  void AsyncQcuLinkTrainingFinalise(const Context& ctx, yorngrpc::QcuLinkTrainingFinaliseRequest request,
                                    Completion<void> done) override;
  void AsyncQcuLinkTeardown(const Context& ctx, yorngrpc::QcuLinkTeardownRequest request,
                            Completion<void> done) override;
  // Not part of Agent; kept for the protocol's completeness.
  void AsyncQcuLinkSetState(const Context& ctx, yorngrpc::QcuLinkStateRequest request, Completion<void> done);
  void AsyncQcuTraining(const Context& ctx, std::vector<std::uint32_t> qcu_hw_ids, Completion<void> done) override;
  void AsyncQcuTeardown(const Context& ctx, std::vector<std::uint32_t> qcu_hw_ids, Completion<void> done) override;
  void AsyncQcuReset(const Context& ctx, yorngrpc::QcuResetRequest request, Completion<bool> done) override;

  void AsyncGetGatewayStatus(const Context& ctx, Completion<yorngrpc::GatewayStatusReply> done) override;
  void AsyncGatewayConfigure(const Context& ctx, yorngrpc::GatewayConfigureRequest request,
                             Completion<void> done) override;
  void AsyncGatewayConfigureSync(const Context& ctx, yorngrpc::GatewayConfigureSyncRequest request,
                                 Completion<void> done) override;
  void AsyncGatewayConfigureGwLink(const Context& ctx, yorngrpc::GatewayConfigureGwLinkRequest request,
                                   Completion<void> done) override;
  void AsyncGatewayConfigurePacketBridge(const Context& ctx, yorngrpc::GatewayConfigurePacketBridgeRequest request,
                                         Completion<void> done) override;
  void AsyncGatewayConfigureSoftReset(const Context& ctx, yorngrpc::GatewayConfigureGwLinkSoftResetRequest request,
                                      Completion<void> done) override;
  void AsyncSetGatewayOverrideMode(const Context& ctx, bool packetized_sync,
                                   Completion<yorngrpc::GatewayConfigureSyncReply> done) override;
  // The gateway's state is read first: the ports are overridden only in
  // OVERRIDE sync mode, both steps under one time-out.
  void AsyncOverrideSyncPorts(const Context& ctx, yorngrpc::GatewayOverrideSyncRequest request,
                              Completion<yorngrpc::GatewayOverrideSyncReply> done) override;

  void AsyncGetServiceStatus(const Context& ctx, yorngrpc::ServiceStatusRequest request,
                             Completion<yorngrpc::ServiceStatusReply> done) override;
  void AsyncServiceConfigure(const Context& ctx, yorngrpc::ServiceConfigureRequest request,
                             Completion<void> done) override;
  void AsyncServiceTeardown(const Context& ctx, yorngrpc::ServiceTeardownRequest request,
                            Completion<void> done) override;

  void AsyncConfigureTraffic(const Context& ctx, int qcu_hw_id, int num_qcus, int dnc, Completion<void> done) override;
  void AsyncRunTraffic(const Context& ctx, int qcu_hw_id, Completion<void> done) override;
  void AsyncStopTraffic(const Context& ctx, int qcu_hw_id, Completion<void> done) override;
  void AsyncGetTrafficStatus(const Context& ctx, Completion<yorngrpc::TrafficStatusReply> done) override;
  void AsyncRunGwTraffic(const Context& ctx, yorngrpc::GwTrafficRunRequest request, Completion<void> done) override;
  void AsyncStopGwTraffic(const Context& ctx, yorngrpc::GwTrafficStopRequest request, Completion<void> done) override;
  void AsyncGetGwTrafficStatus(const Context& ctx, yorngrpc::GwTrafficStatusRequest request,
                               Completion<yorngrpc::GwTrafficStatusReply> done) override;

  // A timer on the call queue; the queue's shutdown ends it with CANCELLED.
  void AsyncPause(const Context& ctx, std::chrono::nanoseconds delay, Completion<void> done) override;

 private:
  GrpcAgent(AgentDetails details, std::string address, GrpcAgentOptions options);

  // The version check, then one call of `method` under its own time-out;
  // `done` gets the outcome once the call has ended, a failed call
  // extended with the agent's id and `operation`.
  template <typename Stub, typename Request, typename Reply>
  void StartRemote(const Context& ctx, std::string operation, const RemoteMethod<Stub, Request, Reply>& method,
                   Request request, std::type_identity_t<Completion<Reply>> done);
  // Starts one call of `method` under its own time-out, derived from `ctx`.
  template <typename Stub, typename Request, typename Reply>
  void StartOnce(const Context& ctx, const RemoteMethod<Stub, Request, Reply>& method, Request request,
                 std::type_identity_t<Completion<Reply>> done) const;
  // Starts one call of `method` under `call_ctx` as it is.
  template <typename Stub, typename Request, typename Reply>
  void StartUnder(const Context& call_ctx, const RemoteMethod<Stub, Request, Reply>& method, Request request,
                  std::type_identity_t<Completion<Reply>> done) const;

  // Stores the platform and attributes that `reply` reports (GetInfo).
  Result<yorngrpc::InfoReply> StoreInfo(yorngrpc::InfoReply reply);
  // The open connection, or "agent is not connected".
  Result<std::shared_ptr<AgentConnection>> Connection() const;
  // "Agent <id>: <operation>", the context of this agent's errors.
  std::string ErrorDetails(std::string_view operation) const;

  AgentDetails details_;
  const std::string addr_;
  const GrpcAgentOptions options_;

  mutable std::shared_mutex connection_mu_;
  // Null before Dial and after Close. Calls copy the pointer and call
  // outside the lock.
  std::shared_ptr<AgentConnection> connection_;
};

}  // namespace qavo
