#include "agent/agent.h"

#include <utility>

#include "yorn.pb.h"

namespace qavo {

void Agent::AsyncPing(const Context& ctx, Completion<std::chrono::nanoseconds> done) { done(Ping(ctx)); }

void Agent::AsyncGetInfo(const Context& ctx, Completion<yorngrpc::InfoReply> done) { done(GetInfo(ctx)); }

void Agent::AsyncGetQCUAttributes(const Context& ctx, yorngrpc::QcuAttributesRequest request,
                                  Completion<yorngrpc::QcuAttributesReply> done) {
  done(GetQCUAttributes(ctx, request));
}

void Agent::AsyncGetQCUStatus(const Context& ctx, Completion<yorngrpc::QCUStatusReply> done) {
  done(GetQCUStatus(ctx));
}

void Agent::AsyncGetNetInterfaceStatus(const Context& ctx, Completion<yorngrpc::NetInterfaceStatusReply> done) {
  done(GetNetInterfaceStatus(ctx));
}

void Agent::AsyncGetPfcNetInterfaceStatus(const Context& ctx, Completion<yorngrpc::PfcNetInterfaceStatusReply> done) {
  done(GetPfcNetInterfaceStatus(ctx));
}

void Agent::AsyncGetPortStatus(const Context& ctx, yorngrpc::PortStatusRequest request,
                               Completion<yorngrpc::PortStatusReply> done) {
  done(GetPortStatus(ctx, request));
}

void Agent::AsyncQcuAttach(const Context& ctx, yorngrpc::QcuAttachRequest request, Completion<void> done) {
  done(QcuAttach(ctx, request));
}

void Agent::AsyncQcuDetach(const Context& ctx, yorngrpc::QcuDetachRequest request, Completion<void> done) {
  done(QcuDetach(ctx, request));
}

void Agent::AsyncQcuReady(const Context& ctx, yorngrpc::QcuReadyRequest request, Completion<void> done) {
  done(QcuReady(ctx, request));
}

void Agent::AsyncQcuConfigure(const Context& ctx, yorngrpc::QcuConfigureRequest request, Completion<void> done) {
  done(QcuConfigure(ctx, request));
}

void Agent::AsyncQcuTraining(const Context& ctx, std::vector<std::uint32_t> qcu_hw_ids, Completion<void> done) {
  done(QcuTraining(ctx, qcu_hw_ids));
}

void Agent::AsyncQcuTeardown(const Context& ctx, std::vector<std::uint32_t> qcu_hw_ids, Completion<void> done) {
  done(QcuTeardown(ctx, qcu_hw_ids));
}

void Agent::AsyncQcuReset(const Context& ctx, yorngrpc::QcuResetRequest request, Completion<bool> done) {
  done(QcuReset(ctx, request));
}

void Agent::AsyncQcuLinkConfigure(const Context& ctx, yorngrpc::QcuLinkConfigureRequest request,
                                  Completion<void> done) {
  done(QcuLinkConfigure(ctx, request));
}

void Agent::AsyncQcuLinkTrainingInitialise(const Context& ctx, yorngrpc::QcuLinkTrainingInitialiseRequest request,
                                           Completion<void> done) {
  done(QcuLinkTrainingInitialise(ctx, request));
}

void Agent::AsyncQcuLinkTrainingFinalise(const Context& ctx, yorngrpc::QcuLinkTrainingFinaliseRequest request,
                                         Completion<void> done) {
  done(QcuLinkTrainingFinalise(ctx, request));
}

void Agent::AsyncGetGatewayStatus(const Context& ctx, Completion<yorngrpc::GatewayStatusReply> done) {
  done(GetGatewayStatus(ctx));
}

void Agent::AsyncGatewayConfigure(const Context& ctx, yorngrpc::GatewayConfigureRequest request,
                                  Completion<void> done) {
  done(GatewayConfigure(ctx, request));
}

void Agent::AsyncGatewayConfigureGwLink(const Context& ctx, yorngrpc::GatewayConfigureGwLinkRequest request,
                                        Completion<void> done) {
  done(GatewayConfigureGwLink(ctx, request));
}

void Agent::AsyncGatewayConfigureSoftReset(const Context& ctx, yorngrpc::GatewayConfigureGwLinkSoftResetRequest request,
                                           Completion<void> done) {
  done(GatewayConfigureSoftReset(ctx, request));
}

void Agent::AsyncGetServiceStatus(const Context& ctx, yorngrpc::ServiceStatusRequest request,
                                  Completion<yorngrpc::ServiceStatusReply> done) {
  done(GetServiceStatus(ctx, request));
}

void Agent::AsyncServiceConfigure(const Context& ctx, yorngrpc::ServiceConfigureRequest request,
                                  Completion<void> done) {
  done(ServiceConfigure(ctx, request));
}

void Agent::AsyncServiceTeardown(const Context& ctx, yorngrpc::ServiceTeardownRequest request, Completion<void> done) {
  done(ServiceTeardown(ctx, request));
}

void Agent::AsyncPause(const Context& ctx, std::chrono::nanoseconds delay, Completion<void> done) {
  if (!Sleep(ctx, delay)) return done(Fail(*ctx.Err()));
  done({});
}

void Agent::AsyncConfigureTraffic(const Context& ctx, int qcu_hw_id, int num_qcus, int dnc, Completion<void> done) {
  done(ConfigureTraffic(ctx, qcu_hw_id, num_qcus, dnc));
}

void Agent::AsyncRunTraffic(const Context& ctx, int qcu_hw_id, Completion<void> done) {
  done(RunTraffic(ctx, qcu_hw_id));
}

void Agent::AsyncStopTraffic(const Context& ctx, int qcu_hw_id, Completion<void> done) {
  done(StopTraffic(ctx, qcu_hw_id));
}

void Agent::AsyncGetTrafficStatus(const Context& ctx, Completion<yorngrpc::TrafficStatusReply> done) {
  done(GetTrafficStatus(ctx));
}

void Agent::AsyncRunGwTraffic(const Context& ctx, yorngrpc::GwTrafficRunRequest request, Completion<void> done) {
  done(RunGwTraffic(ctx, request));
}

void Agent::AsyncStopGwTraffic(const Context& ctx, yorngrpc::GwTrafficStopRequest request, Completion<void> done) {
  done(StopGwTraffic(ctx, request));
}

void Agent::AsyncGetGwTrafficStatus(const Context& ctx, yorngrpc::GwTrafficStatusRequest request,
                                    Completion<yorngrpc::GwTrafficStatusReply> done) {
  done(GetGwTrafficStatus(ctx, request));
}

void Agent::AsyncSetGatewayOverrideMode(const Context& ctx, bool packetized_sync,
                                        Completion<yorngrpc::GatewayConfigureSyncReply> done) {
  done(SetGatewayOverrideMode(ctx, packetized_sync));
}

void Agent::AsyncOverrideSyncPorts(const Context& ctx, yorngrpc::GatewayOverrideSyncRequest request,
                                   Completion<yorngrpc::GatewayOverrideSyncReply> done) {
  done(OverrideSyncPorts(ctx, request));
}

}  // namespace qavo
