// RemoteMethod names one method of the agent protocol on the client side:
// which stub of AgentStubs serves it, the stub's blocking call and the
// method's full path, which the call's log record and latency label show.
//
// The constants below are every agent method the controller calls.
//
// Thread-safety: constants.
#pragma once

#include <memory>
#include <string_view>

#include <grpcpp/client_context.h>
#include <grpcpp/support/status.h>

#include "agent/agent_stubs.h"

namespace qavo {

template <typename Stub, typename Request, typename Reply>
struct RemoteMethod {
  using RequestType = Request;
  using ReplyType = Reply;

  std::unique_ptr<Stub> AgentStubs::*stub;
  grpc::Status (Stub::*call)(grpc::ClientContext*, const Request&, Reply*);
  std::string_view path;

  // Makes the call on the matching stub of `stubs`.
  grpc::Status Invoke(const AgentStubs& stubs, grpc::ClientContext* context, const Request& request,
                      Reply* reply) const {
    return ((*(stubs.*stub)).*call)(context, request, reply);
  }
};

namespace agent_methods {

using yorngrpc::GatewayService;
using yorngrpc::InfoService;
using yorngrpc::MonitoringService;
using yorngrpc::PingService;
using yorngrpc::QcuService;
using yorngrpc::ServiceService;
using yorngrpc::StatusService;
using yorngrpc::TrafficService;
using yorngrpc::VersionService;

inline constexpr RemoteMethod kGetVersion{&AgentStubs::version, &VersionService::StubInterface::GetVersion,
                                          "/yorngrpc.VersionService/GetVersion"};
inline constexpr RemoteMethod kGetPong{&AgentStubs::ping, &PingService::StubInterface::GetPong,
                                       "/yorngrpc.PingService/GetPong"};

inline constexpr RemoteMethod kGetInfo{&AgentStubs::info, &InfoService::StubInterface::GetInfo,
                                       "/yorngrpc.InfoService/GetInfo"};
inline constexpr RemoteMethod kGetQcuAttributes{&AgentStubs::info, &InfoService::StubInterface::GetQcuAttributes,
                                                "/yorngrpc.InfoService/GetQcuAttributes"};
inline constexpr RemoteMethod kSetQcuAttributes{&AgentStubs::info, &InfoService::StubInterface::SetQcuAttributes,
                                                "/yorngrpc.InfoService/SetQcuAttributes"};

inline constexpr RemoteMethod kGetNetInterfaceStatus{&AgentStubs::status,
                                                     &StatusService::StubInterface::GetNetInterfaceStatus,
                                                     "/yorngrpc.StatusService/GetNetInterfaceStatus"};
inline constexpr RemoteMethod kGetPfcNetInterfaceStatus{&AgentStubs::status,
                                                        &StatusService::StubInterface::GetPfcNetInterfaceStatus,
                                                        "/yorngrpc.StatusService/GetPfcNetInterfaceStatus"};
inline constexpr RemoteMethod kGetPortStatus{&AgentStubs::status, &StatusService::StubInterface::GetPortStatus,
                                             "/yorngrpc.StatusService/GetPortStatus"};

inline constexpr RemoteMethod kQcuAttach{&AgentStubs::qcu, &QcuService::StubInterface::Attach,
                                         "/yorngrpc.QcuService/Attach"};
inline constexpr RemoteMethod kQcuDetach{&AgentStubs::qcu, &QcuService::StubInterface::Detach,
                                         "/yorngrpc.QcuService/Detach"};
inline constexpr RemoteMethod kQcuConfigure{&AgentStubs::qcu, &QcuService::StubInterface::Configure,
                                            "/yorngrpc.QcuService/Configure"};
inline constexpr RemoteMethod kQcuTraining{&AgentStubs::qcu, &QcuService::StubInterface::Training,
                                           "/yorngrpc.QcuService/Training"};
inline constexpr RemoteMethod kQcuReady{&AgentStubs::qcu, &QcuService::StubInterface::Ready,
                                        "/yorngrpc.QcuService/Ready"};
inline constexpr RemoteMethod kQcuForceConfigState{&AgentStubs::qcu, &QcuService::StubInterface::ForceConfigState,
                                                   "/yorngrpc.QcuService/ForceConfigState"};
inline constexpr RemoteMethod kQcuReset{&AgentStubs::qcu, &QcuService::StubInterface::Reset,
                                        "/yorngrpc.QcuService/Reset"};
inline constexpr RemoteMethod kQcuTeardown{&AgentStubs::qcu, &QcuService::StubInterface::Teardown,
                                           "/yorngrpc.QcuService/Teardown"};
inline constexpr RemoteMethod kQcuLinkConfigure{&AgentStubs::qcu, &QcuService::StubInterface::LinkConfigure,
                                                "/yorngrpc.QcuService/LinkConfigure"};
inline constexpr RemoteMethod kQcuLinkTrainingInitialise{&AgentStubs::qcu,
                                                         &QcuService::StubInterface::LinkTrainingInitialise,
                                                         "/yorngrpc.QcuService/LinkTrainingInitialise"};
inline constexpr RemoteMethod kQcuLinkTrainingFinalise{&AgentStubs::qcu,
                                                       &QcuService::StubInterface::LinkTrainingFinalise,
                                                       "/yorngrpc.QcuService/LinkTrainingFinalise"};
inline constexpr RemoteMethod kQcuLinkTeardown{&AgentStubs::qcu, &QcuService::StubInterface::LinkTeardown,
                                               "/yorngrpc.QcuService/LinkTeardown"};
inline constexpr RemoteMethod kQcuSetLinkState{&AgentStubs::qcu, &QcuService::StubInterface::SetLinkState,
                                               "/yorngrpc.QcuService/SetLinkState"};
inline constexpr RemoteMethod kGetQCUStatus{&AgentStubs::qcu, &QcuService::StubInterface::GetQCUStatus,
                                            "/yorngrpc.QcuService/GetQCUStatus"};

inline constexpr RemoteMethod kServiceConfigure{&AgentStubs::service, &ServiceService::StubInterface::Configure,
                                                "/yorngrpc.ServiceService/Configure"};
inline constexpr RemoteMethod kServiceTeardown{&AgentStubs::service, &ServiceService::StubInterface::Teardown,
                                               "/yorngrpc.ServiceService/Teardown"};
inline constexpr RemoteMethod kServiceGetStatus{&AgentStubs::service, &ServiceService::StubInterface::GetStatus,
                                                "/yorngrpc.ServiceService/GetStatus"};

inline constexpr RemoteMethod kGatewayState{&AgentStubs::gateway, &GatewayService::StubInterface::State,
                                            "/yorngrpc.GatewayService/State"};
inline constexpr RemoteMethod kGatewayConfigure{&AgentStubs::gateway, &GatewayService::StubInterface::Configure,
                                                "/yorngrpc.GatewayService/Configure"};
inline constexpr RemoteMethod kGatewayConfigureSync{&AgentStubs::gateway,
                                                    &GatewayService::StubInterface::ConfigureSync,
                                                    "/yorngrpc.GatewayService/ConfigureSync"};
inline constexpr RemoteMethod kGatewayOverrideSync{&AgentStubs::gateway, &GatewayService::StubInterface::OverrideSync,
                                                   "/yorngrpc.GatewayService/OverrideSync"};
inline constexpr RemoteMethod kGatewayConfigureGatewayLink{&AgentStubs::gateway,
                                                           &GatewayService::StubInterface::ConfigureGatewayLink,
                                                           "/yorngrpc.GatewayService/ConfigureGatewayLink"};
inline constexpr RemoteMethod kGatewayConfigureGatewayLinkSoftReset{
    &AgentStubs::gateway, &GatewayService::StubInterface::ConfigureGatewayLinkSoftReset,
    "/yorngrpc.GatewayService/ConfigureGatewayLinkSoftReset"};
inline constexpr RemoteMethod kGatewayConfigurePacketBridge{&AgentStubs::gateway,
                                                            &GatewayService::StubInterface::ConfigurePacketBridge,
                                                            "/yorngrpc.GatewayService/ConfigurePacketBridge"};

inline constexpr RemoteMethod kTrafficConfigure{&AgentStubs::traffic, &TrafficService::StubInterface::Configure,
                                                "/yorngrpc.TrafficService/Configure"};
inline constexpr RemoteMethod kTrafficRun{&AgentStubs::traffic, &TrafficService::StubInterface::Run,
                                          "/yorngrpc.TrafficService/Run"};
inline constexpr RemoteMethod kTrafficStop{&AgentStubs::traffic, &TrafficService::StubInterface::Stop,
                                           "/yorngrpc.TrafficService/Stop"};
inline constexpr RemoteMethod kTrafficGetStatus{&AgentStubs::traffic, &TrafficService::StubInterface::GetStatus,
                                                "/yorngrpc.TrafficService/GetStatus"};
inline constexpr RemoteMethod kTrafficGwRun{&AgentStubs::traffic, &TrafficService::StubInterface::GwRun,
                                            "/yorngrpc.TrafficService/GwRun"};
inline constexpr RemoteMethod kTrafficGwStop{&AgentStubs::traffic, &TrafficService::StubInterface::GwStop,
                                             "/yorngrpc.TrafficService/GwStop"};
inline constexpr RemoteMethod kTrafficGwStatus{&AgentStubs::traffic, &TrafficService::StubInterface::GwStatus,
                                               "/yorngrpc.TrafficService/GwStatus"};

inline constexpr RemoteMethod kGetMetrics{&AgentStubs::monitoring, &MonitoringService::StubInterface::GetMetrics,
                                          "/yorngrpc.MonitoringService/GetMetrics"};

}  // namespace agent_methods
}  // namespace qavo
