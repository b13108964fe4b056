// Agent is the operation list of one connection to a yorn agent, the process
// that owns a machine's hardware. The fabric core, the cluster tests and the
// service layer reach a machine only through it; GrpcAgent (grpc_agent.h) is
// the implementation that talks to a real agent.
//
// Every remote operation takes the caller's Context first: its deadline caps
// the operation's own time-outs and cancelling it ends the operation, also
// while a call is in flight. A failed remote call keeps its gRPC status code
// (Error::code), so callers can tell an unreachable agent (UNAVAILABLE) or a
// time-out (DEADLINE_EXCEEDED) from the agent's own refusals.
//
// An implementation gives each remote operation in one form, started
// (AsyncGetQCUStatus, ...): it starts the operation and returns, and the
// operation's Completion receives its outcome on whichever thread ends the
// operation; a fake in tests may end it at once, on the calling thread. A
// fan-out thus starts every call from one thread and holds no thread per
// call (started_map.h). The agent must live until the completion has run.
//
// The synchronous form of each (GetQCUStatus, ...) belongs to this class
// alone: it starts the operation and waits for the completion on the
// caller's thread, which runs the ends of the operation's calls itself
// (caller_queue.h), so that no other thread hands the outcome over. An
// outcome that comes from another thread wakes it.
//
// Identity, self-description and the connection (ID, SetID, IsValid,
// Details, Dial, Close) are no remote operations and come in their
// synchronous form only.
//
// Thread-safety: the remote operations, ID, SetID, IsValid and Details may be
// called from any number of threads at once. Dial and Close may run while
// other threads call; a call that finds no connection fails.
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <vector>

#include "base/async/completion.h"
#include "base/async/context.h"
#include "base/error/error.h"
#include "model/agent_details.h"
#include "model/agent_id.h"

// The agent protocol's messages (yorn.pb.h), declared here so that users of
// the operation list need not compile the generated code.
namespace yorngrpc {
class GatewayConfigureGwLinkRequest;
class GatewayConfigureGwLinkSoftResetRequest;
class GatewayConfigurePacketBridgeRequest;
class GatewayConfigureRequest;
class GatewayConfigureSyncReply;
class GatewayConfigureSyncRequest;
class GatewayOverrideSyncReply;
class GatewayOverrideSyncRequest;
class GatewayStatusReply;
class GwTrafficRunRequest;
class GwTrafficStatusReply;
class GwTrafficStatusRequest;
class GwTrafficStopRequest;
class InfoReply;
class Metric;
class NetInterfaceStatusReply;
class PfcNetInterfaceStatusReply;
class PortStatusReply;
class PortStatusRequest;
class QCUStatusReply;
class QcuAttachRequest;
class QcuAttributesReply;
class QcuAttributesRequest;
class QcuConfigureRequest;
class QcuDetachRequest;
class QcuForceConfigStateRequest;
class QcuLinkConfigureRequest;
class QcuLinkTeardownRequest;
class QcuLinkTrainingFinaliseRequest;
class QcuLinkTrainingInitialiseRequest;
class QcuReadyRequest;
class QcuResetRequest;
class ServiceConfigureRequest;
class ServiceStatusReply;
class ServiceStatusRequest;
class ServiceTeardownRequest;
class SetQcuAttributesReply;
class SetQcuAttributesRequest;
class TrafficStatusReply;
}  // namespace yorngrpc

namespace qavo {

class Agent {
 public:
  virtual ~Agent() = default;

  // Identity and self-description, held here: no remote call.
  virtual AgentID ID() const = 0;
  virtual void SetID(AgentID id) = 0;
  // The check of the platform attributes last stored by GetInfo.
  virtual Result<void> IsValid() const = 0;
  // An independent copy of the details and the copy's attribute check.
  virtual CheckedAgentDetails Details() const = 0;

  // Connection.
  virtual Result<void> Dial() = 0;
  virtual Result<void> Close() = 0;

  // The remote operations, started.
  virtual void AsyncCheckVersion(const Context& ctx, Completion<void> done) = 0;
  // The time one ping exchange took.
  virtual void AsyncPing(const Context& ctx, Completion<std::chrono::nanoseconds> done) = 0;

  // Information, status and monitoring.
  virtual void AsyncGetInfo(const Context& ctx, Completion<yorngrpc::InfoReply> done) = 0;
  virtual void AsyncGetQCUAttributes(const Context& ctx, yorngrpc::QcuAttributesRequest request,
                                     Completion<yorngrpc::QcuAttributesReply> done) = 0;
  virtual void AsyncSetQCUAttributes(const Context& ctx, yorngrpc::SetQcuAttributesRequest request,
                                     Completion<yorngrpc::SetQcuAttributesReply> done) = 0;
  virtual void AsyncGetQCUStatus(const Context& ctx, Completion<yorngrpc::QCUStatusReply> done) = 0;
  virtual void AsyncGetNetInterfaceStatus(const Context& ctx, Completion<yorngrpc::NetInterfaceStatusReply> done) = 0;
  virtual void AsyncGetPfcNetInterfaceStatus(const Context& ctx,
                                             Completion<yorngrpc::PfcNetInterfaceStatusReply> done) = 0;
  virtual void AsyncGetPortStatus(const Context& ctx, yorngrpc::PortStatusRequest request,
                                  Completion<yorngrpc::PortStatusReply> done) = 0;
  virtual void AsyncGetMetrics(const Context& ctx, Completion<std::vector<yorngrpc::Metric>> done) = 0;

  // QCUs and their links.
  virtual void AsyncQcuAttach(const Context& ctx, yorngrpc::QcuAttachRequest request, Completion<void> done) = 0;
  virtual void AsyncQcuDetach(const Context& ctx, yorngrpc::QcuDetachRequest request, Completion<void> done) = 0;
  virtual void AsyncQcuReady(const Context& ctx, yorngrpc::QcuReadyRequest request, Completion<void> done) = 0;
  virtual void AsyncQcuForceConfigState(const Context& ctx, yorngrpc::QcuForceConfigStateRequest request,
                                        Completion<void> done) = 0;
  virtual void AsyncQcuConfigure(const Context& ctx, yorngrpc::QcuConfigureRequest request, Completion<void> done) = 0;
  virtual void AsyncQcuLinkConfigure(const Context& ctx, yorngrpc::QcuLinkConfigureRequest request,
                                     Completion<void> done) = 0;
  virtual void AsyncQcuLinkTrainingInitialise(const Context& ctx, yorngrpc::QcuLinkTrainingInitialiseRequest request,
                                              Completion<void> done) = 0;
  virtual void AsyncQcuLinkTrainingFinalise(const Context& ctx, yorngrpc::QcuLinkTrainingFinaliseRequest request,
                                            Completion<void> done) = 0;
  virtual void AsyncQcuLinkTeardown(const Context& ctx, yorngrpc::QcuLinkTeardownRequest request,
                                    Completion<void> done) = 0;
  virtual void AsyncQcuTraining(const Context& ctx, std::vector<std::uint32_t> qcu_hw_ids, Completion<void> done) = 0;
  virtual void AsyncQcuTeardown(const Context& ctx, std::vector<std::uint32_t> qcu_hw_ids, Completion<void> done) = 0;
  // Whether the agent has more reset stages to run.
  virtual void AsyncQcuReset(const Context& ctx, yorngrpc::QcuResetRequest request, Completion<bool> done) = 0;

  // Gateway.
  virtual void AsyncGetGatewayStatus(const Context& ctx, Completion<yorngrpc::GatewayStatusReply> done) = 0;
  virtual void AsyncGatewayConfigure(const Context& ctx, yorngrpc::GatewayConfigureRequest request,
                                     Completion<void> done) = 0;
  virtual void AsyncGatewayConfigureSync(const Context& ctx, yorngrpc::GatewayConfigureSyncRequest request,
                                         Completion<void> done) = 0;
  virtual void AsyncGatewayConfigureGwLink(const Context& ctx, yorngrpc::GatewayConfigureGwLinkRequest request,
                                           Completion<void> done) = 0;
  virtual void AsyncGatewayConfigurePacketBridge(const Context& ctx,
                                                 yorngrpc::GatewayConfigurePacketBridgeRequest request,
                                                 Completion<void> done) = 0;
  virtual void AsyncGatewayConfigureSoftReset(const Context& ctx,
                                              yorngrpc::GatewayConfigureGwLinkSoftResetRequest request,
                                              Completion<void> done) = 0;
  // Puts the gateway's sync into OVERRIDE mode.
  virtual void AsyncSetGatewayOverrideMode(const Context& ctx, bool packetized_sync,
                                           Completion<yorngrpc::GatewayConfigureSyncReply> done) = 0;
  // Forces sync outputs; only while the gateway is in OVERRIDE mode.
  virtual void AsyncOverrideSyncPorts(const Context& ctx, yorngrpc::GatewayOverrideSyncRequest request,
                                      Completion<yorngrpc::GatewayOverrideSyncReply> done) = 0;

  // QCUoF services.
  virtual void AsyncGetServiceStatus(const Context& ctx, yorngrpc::ServiceStatusRequest request,
                                     Completion<yorngrpc::ServiceStatusReply> done) = 0;
  virtual void AsyncServiceConfigure(const Context& ctx, yorngrpc::ServiceConfigureRequest request,
                                     Completion<void> done) = 0;
  virtual void AsyncServiceTeardown(const Context& ctx, yorngrpc::ServiceTeardownRequest request,
                                    Completion<void> done) = 0;

  // Traffic. The integers go out as the protocol's 32-bit unsigned fields.
  virtual void AsyncConfigureTraffic(const Context& ctx, int qcu_hw_id, int num_qcus, int dnc,
                                     Completion<void> done) = 0;
  virtual void AsyncRunTraffic(const Context& ctx, int qcu_hw_id, Completion<void> done) = 0;
  virtual void AsyncStopTraffic(const Context& ctx, int qcu_hw_id, Completion<void> done) = 0;
  virtual void AsyncGetTrafficStatus(const Context& ctx, Completion<yorngrpc::TrafficStatusReply> done) = 0;
  virtual void AsyncRunGwTraffic(const Context& ctx, yorngrpc::GwTrafficRunRequest request, Completion<void> done) = 0;
  virtual void AsyncStopGwTraffic(const Context& ctx, yorngrpc::GwTrafficStopRequest request,
                                  Completion<void> done) = 0;
  virtual void AsyncGetGwTrafficStatus(const Context& ctx, yorngrpc::GwTrafficStatusRequest request,
                                       Completion<yorngrpc::GwTrafficStatusReply> done) = 0;

  // The pause of a poll before the agent is asked again: `done` runs once
  // `delay` has passed, or at once with the context's error when the
  // context ends first. A connection to a real agent times it on its call
  // queue and holds no thread meanwhile; a fake may wait on the calling
  // thread.
  virtual void AsyncPause(const Context& ctx, std::chrono::nanoseconds delay, Completion<void> done) = 0;

  // The synchronous forms: each starts the operation of its name above and
  // waits on the calling thread for its outcome.
  Result<void> CheckVersion(const Context& ctx);
  Result<std::chrono::nanoseconds> Ping(const Context& ctx);
  Result<yorngrpc::InfoReply> GetInfo(const Context& ctx);
  Result<yorngrpc::QcuAttributesReply> GetQCUAttributes(const Context& ctx,
                                                        const yorngrpc::QcuAttributesRequest& request);
  Result<yorngrpc::SetQcuAttributesReply> SetQCUAttributes(const Context& ctx,
                                                           const yorngrpc::SetQcuAttributesRequest& request);
  Result<yorngrpc::QCUStatusReply> GetQCUStatus(const Context& ctx);
  Result<yorngrpc::NetInterfaceStatusReply> GetNetInterfaceStatus(const Context& ctx);
  Result<yorngrpc::PfcNetInterfaceStatusReply> GetPfcNetInterfaceStatus(const Context& ctx);
  Result<yorngrpc::PortStatusReply> GetPortStatus(const Context& ctx, const yorngrpc::PortStatusRequest& request);
  Result<std::vector<yorngrpc::Metric>> GetMetrics(const Context& ctx);
  Result<void> QcuAttach(const Context& ctx, const yorngrpc::QcuAttachRequest& request);
  Result<void> QcuDetach(const Context& ctx, const yorngrpc::QcuDetachRequest& request);
  Result<void> QcuReady(const Context& ctx, const yorngrpc::QcuReadyRequest& request);
  Result<void> QcuForceConfigState(const Context& ctx, const yorngrpc::QcuForceConfigStateRequest& request);
  Result<void> QcuConfigure(const Context& ctx, const yorngrpc::QcuConfigureRequest& request);
  Result<void> QcuLinkConfigure(const Context& ctx, const yorngrpc::QcuLinkConfigureRequest& request);
  Result<void> QcuLinkTrainingInitialise(const Context& ctx, const yorngrpc::QcuLinkTrainingInitialiseRequest& request);
  Result<void> QcuLinkTrainingFinalise(const Context& ctx, const yorngrpc::QcuLinkTrainingFinaliseRequest& request);
  Result<void> QcuLinkTeardown(const Context& ctx, const yorngrpc::QcuLinkTeardownRequest& request);
  Result<void> QcuTraining(const Context& ctx, const std::vector<std::uint32_t>& qcu_hw_ids);
  Result<void> QcuTeardown(const Context& ctx, const std::vector<std::uint32_t>& qcu_hw_ids);
  Result<bool> QcuReset(const Context& ctx, const yorngrpc::QcuResetRequest& request);
  Result<yorngrpc::GatewayStatusReply> GetGatewayStatus(const Context& ctx);
  Result<void> GatewayConfigure(const Context& ctx, const yorngrpc::GatewayConfigureRequest& request);
  Result<void> GatewayConfigureSync(const Context& ctx, const yorngrpc::GatewayConfigureSyncRequest& request);
  Result<void> GatewayConfigureGwLink(const Context& ctx, const yorngrpc::GatewayConfigureGwLinkRequest& request);
  Result<void> GatewayConfigurePacketBridge(const Context& ctx,
                                            const yorngrpc::GatewayConfigurePacketBridgeRequest& request);
  Result<void> GatewayConfigureSoftReset(const Context& ctx,
                                         const yorngrpc::GatewayConfigureGwLinkSoftResetRequest& request);
  Result<yorngrpc::GatewayConfigureSyncReply> SetGatewayOverrideMode(const Context& ctx, bool packetized_sync);
  Result<yorngrpc::GatewayOverrideSyncReply> OverrideSyncPorts(const Context& ctx,
                                                               const yorngrpc::GatewayOverrideSyncRequest& request);
  Result<yorngrpc::ServiceStatusReply> GetServiceStatus(const Context& ctx,
                                                        const yorngrpc::ServiceStatusRequest& request);
  Result<void> ServiceConfigure(const Context& ctx, const yorngrpc::ServiceConfigureRequest& request);
  Result<void> ServiceTeardown(const Context& ctx, const yorngrpc::ServiceTeardownRequest& request);
  Result<void> ConfigureTraffic(const Context& ctx, int qcu_hw_id, int num_qcus, int dnc);
  Result<void> RunTraffic(const Context& ctx, int qcu_hw_id);
  Result<void> StopTraffic(const Context& ctx, int qcu_hw_id);
  Result<yorngrpc::TrafficStatusReply> GetTrafficStatus(const Context& ctx);
  Result<void> RunGwTraffic(const Context& ctx, const yorngrpc::GwTrafficRunRequest& request);
  Result<void> StopGwTraffic(const Context& ctx, const yorngrpc::GwTrafficStopRequest& request);
  Result<yorngrpc::GwTrafficStatusReply> GetGwTrafficStatus(const Context& ctx,
                                                            const yorngrpc::GwTrafficStatusRequest& request);
};

// Agents are shared: a background task may still use one while an
// administrator removes it.
using AgentPtr = std::shared_ptr<Agent>;

}  // namespace qavo
