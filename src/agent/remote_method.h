// RemoteMethod names one method of the agent protocol on the client side:
// which stub of AgentStubs serves it, the stub's call in gRPC's
// asynchronous form, and the method's full path, which the call's log
// record and latency label show. The caller chooses the completion queue the
// call ends on (call_queue.h).
//
// The constants below are every agent method the controller calls.
//
// Thread-safety: constants.
#pragma once

#include <memory>
#include <string_view>

#include <grpcpp/client_context.h>
#include <grpcpp/completion_queue.h>
#include <grpcpp/support/async_unary_call.h>

#include "agent/agent_stubs.h"

namespace qavo {

// Ties a stub field of AgentStubs to one method of that stub's interface. The constants leave out
// the template arguments, which are deduced from their initializers. Stub is deduced from both
// member pointers, so pairing a field with a method of another service does not compile. The path
// is plain text that the compiler can't compare with the other two, so it has to be kept in step
// by hand.
template <typename Stub, typename Request, typename Reply>
struct RemoteMethod {
  using Reader = grpc::ClientAsyncResponseReaderInterface<Reply>;

  // Selects a field and holds no stub itself. The stub comes from the AgentStubs given to Prepare,
  // so one constant serves any number of agents.
  std::unique_ptr<Stub> AgentStubs::* stub;
  // Points into the generated StubInterface, not a concrete stub, so whatever implementation the
  // AgentStubs field holds receives the call.
  std::unique_ptr<Reader> (Stub::*prepare)(grpc::ClientContext*, const Request&, grpc::CompletionQueue*);
  // Does not own its characters; the constants below pass string literals, which live as long as
  // the program. Prepare does not read it, so a wrong path would mislabel a call but not send it
  // elsewhere.
  std::string_view path;

  // Prepares a call on the matching stub of `stubs`, to end on `queue`;
  // the caller starts it and asks for its end (StartCall, then Finish with
  // the reply, the status and the tag). The context must live until the
  // call has ended; the reader goes with the call.
  std::unique_ptr<Reader> Prepare(const AgentStubs& stubs, grpc::ClientContext* context, const Request& request,
                                  grpc::CompletionQueue* queue) const {
    // Works from the inside out: `stubs.*stub` picks the unique_ptr, the star gives the stub it
    // owns, and `.*prepare` picks the method. The parentheses around that are needed because a
    // call binds tighter than `.*`. The field must not be null. For kGetPong this amounts to
    // stubs.ping->PrepareAsyncGetPong(context, request, queue).
    return ((*(stubs.*stub)).*prepare)(context, request, queue);
  }
};

namespace agent_methods {

using GatewayStub = yorngrpc::GatewayService::StubInterface;
using InfoStub = yorngrpc::InfoService::StubInterface;
using MonitoringStub = yorngrpc::MonitoringService::StubInterface;
using PingStub = yorngrpc::PingService::StubInterface;
using QcuStub = yorngrpc::QcuService::StubInterface;
using ServiceStub = yorngrpc::ServiceService::StubInterface;
using StatusStub = yorngrpc::StatusService::StubInterface;
using TrafficStub = yorngrpc::TrafficService::StubInterface;
using VersionStub = yorngrpc::VersionService::StubInterface;

// Being inline, each constant is one object shared by all source files that include this header;
// being constexpr, it is ready before any start-up code runs. A new entry needs its field, its
// method and its path, in that order.
inline constexpr RemoteMethod kGetVersion{&AgentStubs::version, &VersionStub::PrepareAsyncGetVersion,
                                          "/yorngrpc.VersionService/GetVersion"};
inline constexpr RemoteMethod kGetPong{&AgentStubs::ping, &PingStub::PrepareAsyncGetPong,
                                       "/yorngrpc.PingService/GetPong"};

inline constexpr RemoteMethod kGetInfo{&AgentStubs::info, &InfoStub::PrepareAsyncGetInfo,
                                       "/yorngrpc.InfoService/GetInfo"};
// The attribute calls belong to InfoService despite the Qcu in their names, so they use the info
// stub and not the qcu one.
inline constexpr RemoteMethod kGetQcuAttributes{&AgentStubs::info, &InfoStub::PrepareAsyncGetQcuAttributes,
                                                "/yorngrpc.InfoService/GetQcuAttributes"};
inline constexpr RemoteMethod kSetQcuAttributes{&AgentStubs::info, &InfoStub::PrepareAsyncSetQcuAttributes,
                                                "/yorngrpc.InfoService/SetQcuAttributes"};

// The status methods share one stub, but request and reply types are deduced for each constant
// separately, so constants may differ in type and can't simply be put into one array.
inline constexpr RemoteMethod kGetNetInterfaceStatus{&AgentStubs::status,
                                                     &StatusStub::PrepareAsyncGetNetInterfaceStatus,
                                                     "/yorngrpc.StatusService/GetNetInterfaceStatus"};
inline constexpr RemoteMethod kGetPfcNetInterfaceStatus{&AgentStubs::status,
                                                        &StatusStub::PrepareAsyncGetPfcNetInterfaceStatus,
                                                        "/yorngrpc.StatusService/GetPfcNetInterfaceStatus"};
inline constexpr RemoteMethod kGetPortStatus{&AgentStubs::status, &StatusStub::PrepareAsyncGetPortStatus,
                                             "/yorngrpc.StatusService/GetPortStatus"};

// The service prefix in these names keeps them apart in the one namespace: QcuService,
// ServiceService, GatewayService and TrafficService each have a method called Configure.
inline constexpr RemoteMethod kQcuAttach{&AgentStubs::qcu, &QcuStub::PrepareAsyncAttach, "/yorngrpc.QcuService/Attach"};
inline constexpr RemoteMethod kQcuDetach{&AgentStubs::qcu, &QcuStub::PrepareAsyncDetach, "/yorngrpc.QcuService/Detach"};
inline constexpr RemoteMethod kQcuConfigure{&AgentStubs::qcu, &QcuStub::PrepareAsyncConfigure,
                                            "/yorngrpc.QcuService/Configure"};
inline constexpr RemoteMethod kQcuTraining{&AgentStubs::qcu, &QcuStub::PrepareAsyncTraining,
                                           "/yorngrpc.QcuService/Training"};
inline constexpr RemoteMethod kQcuReady{&AgentStubs::qcu, &QcuStub::PrepareAsyncReady, "/yorngrpc.QcuService/Ready"};
inline constexpr RemoteMethod kQcuForceConfigState{&AgentStubs::qcu, &QcuStub::PrepareAsyncForceConfigState,
                                                   "/yorngrpc.QcuService/ForceConfigState"};
inline constexpr RemoteMethod kQcuReset{&AgentStubs::qcu, &QcuStub::PrepareAsyncReset, "/yorngrpc.QcuService/Reset"};
inline constexpr RemoteMethod kQcuTeardown{&AgentStubs::qcu, &QcuStub::PrepareAsyncTeardown,
                                           "/yorngrpc.QcuService/Teardown"};
// A different method from kQcuConfigure on the same stub. Swapping the two method pointers would
// still compile here, as the stub matches; at best it would show where a caller passes a request
// of the other type.
inline constexpr RemoteMethod kQcuLinkConfigure{&AgentStubs::qcu, &QcuStub::PrepareAsyncLinkConfigure,
                                                "/yorngrpc.QcuService/LinkConfigure"};
// The British spelling, here and in Finalise below, is part of the method's name, so the pointer
// and the path must both use it.
inline constexpr RemoteMethod kQcuLinkTrainingInitialise{&AgentStubs::qcu, &QcuStub::PrepareAsyncLinkTrainingInitialise,
                                                         "/yorngrpc.QcuService/LinkTrainingInitialise"};
inline constexpr RemoteMethod kQcuLinkTrainingFinalise{&AgentStubs::qcu, &QcuStub::PrepareAsyncLinkTrainingFinalise,
                                                       "/yorngrpc.QcuService/LinkTrainingFinalise"};
inline constexpr RemoteMethod kQcuLinkTeardown{&AgentStubs::qcu, &QcuStub::PrepareAsyncLinkTeardown,
                                               "/yorngrpc.QcuService/LinkTeardown"};
inline constexpr RemoteMethod kQcuSetLinkState{&AgentStubs::qcu, &QcuStub::PrepareAsyncSetLinkState,
                                               "/yorngrpc.QcuService/SetLinkState"};
// QCU is in capitals in the method but not in the service name. gRPC paths are case-sensitive, so
// the path has to keep both spellings.
inline constexpr RemoteMethod kGetQCUStatus{&AgentStubs::qcu, &QcuStub::PrepareAsyncGetQCUStatus,
                                            "/yorngrpc.QcuService/GetQCUStatus"};

// The doubled word is intended: the service itself is called ServiceService, and its stub is the
// field `service`.
inline constexpr RemoteMethod kServiceConfigure{&AgentStubs::service, &ServiceStub::PrepareAsyncConfigure,
                                                "/yorngrpc.ServiceService/Configure"};
inline constexpr RemoteMethod kServiceTeardown{&AgentStubs::service, &ServiceStub::PrepareAsyncTeardown,
                                               "/yorngrpc.ServiceService/Teardown"};
// TrafficService has a GetStatus too. The full path tells them apart in logs and labels, where the
// bare method name could not.
inline constexpr RemoteMethod kServiceGetStatus{&AgentStubs::service, &ServiceStub::PrepareAsyncGetStatus,
                                                "/yorngrpc.ServiceService/GetStatus"};

inline constexpr RemoteMethod kGatewayState{&AgentStubs::gateway, &GatewayStub::PrepareAsyncState,
                                            "/yorngrpc.GatewayService/State"};
inline constexpr RemoteMethod kGatewayConfigure{&AgentStubs::gateway, &GatewayStub::PrepareAsyncConfigure,
                                                "/yorngrpc.GatewayService/Configure"};
inline constexpr RemoteMethod kGatewayConfigureSync{&AgentStubs::gateway, &GatewayStub::PrepareAsyncConfigureSync,
                                                    "/yorngrpc.GatewayService/ConfigureSync"};
inline constexpr RemoteMethod kGatewayOverrideSync{&AgentStubs::gateway, &GatewayStub::PrepareAsyncOverrideSync,
                                                   "/yorngrpc.GatewayService/OverrideSync"};
inline constexpr RemoteMethod kGatewayConfigureGatewayLink{&AgentStubs::gateway,
                                                           &GatewayStub::PrepareAsyncConfigureGatewayLink,
                                                           "/yorngrpc.GatewayService/ConfigureGatewayLink"};
// The soft reset is a remote method of its own, so a caller asks for it by choosing this constant
// instead of kGatewayConfigureGatewayLink.
inline constexpr RemoteMethod kGatewayConfigureGatewayLinkSoftReset{
    &AgentStubs::gateway, &GatewayStub::PrepareAsyncConfigureGatewayLinkSoftReset,
    "/yorngrpc.GatewayService/ConfigureGatewayLinkSoftReset"};
inline constexpr RemoteMethod kGatewayConfigurePacketBridge{&AgentStubs::gateway,
                                                            &GatewayStub::PrepareAsyncConfigurePacketBridge,
                                                            "/yorngrpc.GatewayService/ConfigurePacketBridge"};

inline constexpr RemoteMethod kTrafficConfigure{&AgentStubs::traffic, &TrafficStub::PrepareAsyncConfigure,
                                                "/yorngrpc.TrafficService/Configure"};
inline constexpr RemoteMethod kTrafficRun{&AgentStubs::traffic, &TrafficStub::PrepareAsyncRun,
                                          "/yorngrpc.TrafficService/Run"};
inline constexpr RemoteMethod kTrafficStop{&AgentStubs::traffic, &TrafficStub::PrepareAsyncStop,
                                           "/yorngrpc.TrafficService/Stop"};
inline constexpr RemoteMethod kTrafficGetStatus{&AgentStubs::traffic, &TrafficStub::PrepareAsyncGetStatus,
                                                "/yorngrpc.TrafficService/GetStatus"};
// The Gw methods are served by TrafficService, so they go through the traffic stub and not the
// gateway one. Their status method is GwStatus, without the Get that the plain GetStatus has.
inline constexpr RemoteMethod kTrafficGwRun{&AgentStubs::traffic, &TrafficStub::PrepareAsyncGwRun,
                                            "/yorngrpc.TrafficService/GwRun"};
inline constexpr RemoteMethod kTrafficGwStop{&AgentStubs::traffic, &TrafficStub::PrepareAsyncGwStop,
                                             "/yorngrpc.TrafficService/GwStop"};
inline constexpr RemoteMethod kTrafficGwStatus{&AgentStubs::traffic, &TrafficStub::PrepareAsyncGwStatus,
                                               "/yorngrpc.TrafficService/GwStatus"};

// The one constant that uses the monitoring stub; the version and ping stubs likewise have a
// single entry each.
inline constexpr RemoteMethod kGetMetrics{&AgentStubs::monitoring, &MonitoringStub::PrepareAsyncGetMetrics,
                                          "/yorngrpc.MonitoringService/GetMetrics"};

}  // namespace agent_methods
}  // namespace qavo
