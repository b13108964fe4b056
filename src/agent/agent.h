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
// The operations that the fabric core sends to thousands of link ends at
// once also come in an asynchronous form (AsyncGetQCUStatus, ...): it starts
// the operation and returns, and the operation's Completion receives the
// same outcome the synchronous form returns, on whichever thread ends the
// operation. A fan-out thus starts every call from one thread and holds no
// thread per call (started_map.h). The agent must live until the completion
// has run. An agent without an asynchronous path of its own (a fake in
// tests) answers the asynchronous form with its synchronous form, on the
// calling thread.
//
// Thread-safety: the remote operations, ID, SetID, IsValid and Details may be
// called from any number of threads at once. Dial and Close may run while
// other threads call; a call that finds no connection fails.
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <vector>

#include "base/completion.h"
#include "base/context.h"
#include "base/error.h"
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

  // Identity and self-description.
  virtual AgentID ID() const = 0;
  virtual void SetID(AgentID id) = 0;
  // The check of the platform attributes last stored by GetInfo.
  virtual Result<void> IsValid() const = 0;
  // An independent copy of the details and the copy's attribute check.
  virtual CheckedAgentDetails Details() const = 0;

  // Connection.
  virtual Result<void> Dial() = 0;
  virtual Result<void> Close() = 0;
  virtual Result<void> CheckVersion(const Context& ctx) = 0;
  // The time one ping exchange took.
  virtual Result<std::chrono::nanoseconds> Ping(const Context& ctx) = 0;

  // Information, status and monitoring.
  virtual Result<yorngrpc::InfoReply> GetInfo(const Context& ctx) = 0;
  virtual Result<yorngrpc::QcuAttributesReply> GetQCUAttributes(const Context& ctx,
                                                                const yorngrpc::QcuAttributesRequest& request) = 0;
  virtual Result<yorngrpc::SetQcuAttributesReply> SetQCUAttributes(
      const Context& ctx, const yorngrpc::SetQcuAttributesRequest& request) = 0;
  virtual Result<yorngrpc::QCUStatusReply> GetQCUStatus(const Context& ctx) = 0;
  virtual Result<yorngrpc::NetInterfaceStatusReply> GetNetInterfaceStatus(const Context& ctx) = 0;
  virtual Result<yorngrpc::PfcNetInterfaceStatusReply> GetPfcNetInterfaceStatus(const Context& ctx) = 0;
  virtual Result<yorngrpc::PortStatusReply> GetPortStatus(const Context& ctx,
                                                          const yorngrpc::PortStatusRequest& request) = 0;
  virtual Result<std::vector<yorngrpc::Metric>> GetMetrics(const Context& ctx) = 0;

  // QCUs and their links.
  virtual Result<void> QcuAttach(const Context& ctx, const yorngrpc::QcuAttachRequest& request) = 0;
  virtual Result<void> QcuDetach(const Context& ctx, const yorngrpc::QcuDetachRequest& request) = 0;
  virtual Result<void> QcuReady(const Context& ctx, const yorngrpc::QcuReadyRequest& request) = 0;
  virtual Result<void> QcuForceConfigState(const Context& ctx, const yorngrpc::QcuForceConfigStateRequest& request) = 0;
  virtual Result<void> QcuConfigure(const Context& ctx, const yorngrpc::QcuConfigureRequest& request) = 0;
  virtual Result<void> QcuLinkConfigure(const Context& ctx, const yorngrpc::QcuLinkConfigureRequest& request) = 0;
  virtual Result<void> QcuLinkTrainingInitialise(const Context& ctx,
                                                 const yorngrpc::QcuLinkTrainingInitialiseRequest& request) = 0;
  virtual Result<void> QcuLinkTrainingFinalise(const Context& ctx,
                                               const yorngrpc::QcuLinkTrainingFinaliseRequest& request) = 0;
  virtual Result<void> QcuLinkTeardown(const Context& ctx, const yorngrpc::QcuLinkTeardownRequest& request) = 0;
  virtual Result<void> QcuTraining(const Context& ctx, const std::vector<std::uint32_t>& qcu_hw_ids) = 0;
  virtual Result<void> QcuTeardown(const Context& ctx, const std::vector<std::uint32_t>& qcu_hw_ids) = 0;
  // Whether the agent has more reset stages to run.
  virtual Result<bool> QcuReset(const Context& ctx, const yorngrpc::QcuResetRequest& request) = 0;

  // The asynchronous forms of the operations that fan-outs send to many
  // agents at once.
  virtual void AsyncPing(const Context& ctx, Completion<std::chrono::nanoseconds> done);
  virtual void AsyncGetInfo(const Context& ctx, Completion<yorngrpc::InfoReply> done);
  virtual void AsyncGetQCUAttributes(const Context& ctx, yorngrpc::QcuAttributesRequest request,
                                     Completion<yorngrpc::QcuAttributesReply> done);
  virtual void AsyncGetQCUStatus(const Context& ctx, Completion<yorngrpc::QCUStatusReply> done);
  virtual void AsyncGetNetInterfaceStatus(const Context& ctx, Completion<yorngrpc::NetInterfaceStatusReply> done);
  virtual void AsyncGetPfcNetInterfaceStatus(const Context& ctx, Completion<yorngrpc::PfcNetInterfaceStatusReply> done);
  virtual void AsyncGetPortStatus(const Context& ctx, yorngrpc::PortStatusRequest request,
                                  Completion<yorngrpc::PortStatusReply> done);
  virtual void AsyncQcuAttach(const Context& ctx, yorngrpc::QcuAttachRequest request, Completion<void> done);
  virtual void AsyncQcuDetach(const Context& ctx, yorngrpc::QcuDetachRequest request, Completion<void> done);
  virtual void AsyncQcuReady(const Context& ctx, yorngrpc::QcuReadyRequest request, Completion<void> done);
  virtual void AsyncQcuConfigure(const Context& ctx, yorngrpc::QcuConfigureRequest request, Completion<void> done);
  virtual void AsyncQcuTraining(const Context& ctx, std::vector<std::uint32_t> qcu_hw_ids, Completion<void> done);
  virtual void AsyncQcuTeardown(const Context& ctx, std::vector<std::uint32_t> qcu_hw_ids, Completion<void> done);
  virtual void AsyncQcuReset(const Context& ctx, yorngrpc::QcuResetRequest request, Completion<bool> done);
  virtual void AsyncQcuLinkConfigure(const Context& ctx, yorngrpc::QcuLinkConfigureRequest request,
                                     Completion<void> done);
  virtual void AsyncQcuLinkTrainingInitialise(const Context& ctx, yorngrpc::QcuLinkTrainingInitialiseRequest request,
                                              Completion<void> done);
  virtual void AsyncQcuLinkTrainingFinalise(const Context& ctx, yorngrpc::QcuLinkTrainingFinaliseRequest request,
                                            Completion<void> done);

  virtual void AsyncGetGatewayStatus(const Context& ctx, Completion<yorngrpc::GatewayStatusReply> done);
  virtual void AsyncGatewayConfigure(const Context& ctx, yorngrpc::GatewayConfigureRequest request,
                                     Completion<void> done);
  virtual void AsyncGatewayConfigureGwLink(const Context& ctx, yorngrpc::GatewayConfigureGwLinkRequest request,
                                           Completion<void> done);
  virtual void AsyncGatewayConfigureSoftReset(const Context& ctx,
                                              yorngrpc::GatewayConfigureGwLinkSoftResetRequest request,
                                              Completion<void> done);
  virtual void AsyncGetServiceStatus(const Context& ctx, yorngrpc::ServiceStatusRequest request,
                                     Completion<yorngrpc::ServiceStatusReply> done);
  virtual void AsyncServiceConfigure(const Context& ctx, yorngrpc::ServiceConfigureRequest request,
                                     Completion<void> done);
  virtual void AsyncServiceTeardown(const Context& ctx, yorngrpc::ServiceTeardownRequest request,
                                    Completion<void> done);
  // The pause of a poll before the agent is asked again: `done` runs once
  // `delay` has passed, or at once with the context's error when the
  // context ends first. A connection to a real agent times it on its call
  // queue and holds no thread meanwhile; a fake waits on the calling thread.
  virtual void AsyncPause(const Context& ctx, std::chrono::nanoseconds delay, Completion<void> done);
  // Traffic, as its synchronous forms below.
  virtual void AsyncConfigureTraffic(const Context& ctx, int qcu_hw_id, int num_qcus, int dnc, Completion<void> done);
  virtual void AsyncRunTraffic(const Context& ctx, int qcu_hw_id, Completion<void> done);
  virtual void AsyncStopTraffic(const Context& ctx, int qcu_hw_id, Completion<void> done);
  virtual void AsyncGetTrafficStatus(const Context& ctx, Completion<yorngrpc::TrafficStatusReply> done);
  virtual void AsyncRunGwTraffic(const Context& ctx, yorngrpc::GwTrafficRunRequest request, Completion<void> done);
  virtual void AsyncStopGwTraffic(const Context& ctx, yorngrpc::GwTrafficStopRequest request, Completion<void> done);
  virtual void AsyncGetGwTrafficStatus(const Context& ctx, yorngrpc::GwTrafficStatusRequest request,
                                       Completion<yorngrpc::GwTrafficStatusReply> done);
  // Sync ports, as their synchronous forms below.
  virtual void AsyncSetGatewayOverrideMode(const Context& ctx, bool packetized_sync,
                                           Completion<yorngrpc::GatewayConfigureSyncReply> done);
  virtual void AsyncOverrideSyncPorts(const Context& ctx, yorngrpc::GatewayOverrideSyncRequest request,
                                      Completion<yorngrpc::GatewayOverrideSyncReply> done);

  // Gateway.
  virtual Result<yorngrpc::GatewayStatusReply> GetGatewayStatus(const Context& ctx) = 0;
  virtual Result<void> GatewayConfigure(const Context& ctx, const yorngrpc::GatewayConfigureRequest& request) = 0;
  virtual Result<void> GatewayConfigureSync(const Context& ctx,
                                            const yorngrpc::GatewayConfigureSyncRequest& request) = 0;
  virtual Result<void> GatewayConfigureGwLink(const Context& ctx,
                                              const yorngrpc::GatewayConfigureGwLinkRequest& request) = 0;
  virtual Result<void> GatewayConfigurePacketBridge(const Context& ctx,
                                                    const yorngrpc::GatewayConfigurePacketBridgeRequest& request) = 0;
  virtual Result<void> GatewayConfigureSoftReset(const Context& ctx,
                                                 const yorngrpc::GatewayConfigureGwLinkSoftResetRequest& request) = 0;
  // Puts the gateway's sync into OVERRIDE mode.
  virtual Result<yorngrpc::GatewayConfigureSyncReply> SetGatewayOverrideMode(const Context& ctx,
                                                                             bool packetized_sync) = 0;
  // Forces sync outputs; only while the gateway is in OVERRIDE mode.
  virtual Result<yorngrpc::GatewayOverrideSyncReply> OverrideSyncPorts(
      const Context& ctx, const yorngrpc::GatewayOverrideSyncRequest& request) = 0;

  // QCUoF services.
  virtual Result<yorngrpc::ServiceStatusReply> GetServiceStatus(const Context& ctx,
                                                                const yorngrpc::ServiceStatusRequest& request) = 0;
  virtual Result<void> ServiceConfigure(const Context& ctx, const yorngrpc::ServiceConfigureRequest& request) = 0;
  virtual Result<void> ServiceTeardown(const Context& ctx, const yorngrpc::ServiceTeardownRequest& request) = 0;

  // Traffic. The integers go out as the protocol's 32-bit unsigned fields.
  virtual Result<void> ConfigureTraffic(const Context& ctx, int qcu_hw_id, int num_qcus, int dnc) = 0;
  virtual Result<void> RunTraffic(const Context& ctx, int qcu_hw_id) = 0;
  virtual Result<void> StopTraffic(const Context& ctx, int qcu_hw_id) = 0;
  virtual Result<yorngrpc::TrafficStatusReply> GetTrafficStatus(const Context& ctx) = 0;
  virtual Result<void> RunGwTraffic(const Context& ctx, const yorngrpc::GwTrafficRunRequest& request) = 0;
  virtual Result<void> StopGwTraffic(const Context& ctx, const yorngrpc::GwTrafficStopRequest& request) = 0;
  virtual Result<yorngrpc::GwTrafficStatusReply> GetGwTrafficStatus(
      const Context& ctx, const yorngrpc::GwTrafficStatusRequest& request) = 0;
};

// Agents are shared: a background task may still use one while an
// administrator removes it.
using AgentPtr = std::shared_ptr<Agent>;

}  // namespace qavo
