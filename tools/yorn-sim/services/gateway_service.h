// The gateway service of one simulated machine.
//
// Thread-safety: called by gRPC from any thread.
#pragma once

#include "yorn-sim/services/machine_endpoint.h"
#include "yorn.grpc.pb.h"

namespace qavo::yornsim {

// Answers the gateway calls of one machine from the GatewayState that the fleet model keeps for
// it. The class adds no fields of its own: the private base MachineEndpoint holds the context that
// names the machine, and the handlers reach the state through Lock(). Each override passes its
// call to Serve with a handler; the configuring ones store settings, and State reports them
// together with what the link model derives.
class GatewayServiceImpl final : public yorngrpc::GatewayService::CallbackService, private MachineEndpoint {
 public:
  explicit GatewayServiceImpl(const MachineContext& context) : MachineEndpoint(context) {}

  grpc::ServerUnaryReactor* State(grpc::CallbackServerContext* context, const yorngrpc::GatewayStatusRequest* request,
                                  yorngrpc::GatewayStatusReply* reply) override;
  grpc::ServerUnaryReactor* Configure(grpc::CallbackServerContext* context,
                                      const yorngrpc::GatewayConfigureRequest* request,
                                      yorngrpc::GatewayConfigureReply* reply) override;
  grpc::ServerUnaryReactor* ConfigureSync(grpc::CallbackServerContext* context,
                                          const yorngrpc::GatewayConfigureSyncRequest* request,
                                          yorngrpc::GatewayConfigureSyncReply* reply) override;
  // Needs the sync mode to be OVERRIDE already, set through ConfigureSync or Configure; either of
  // these, when it stores a sync configuration, drops the forced bits again.
  grpc::ServerUnaryReactor* OverrideSync(grpc::CallbackServerContext* context,
                                         const yorngrpc::GatewayOverrideSyncRequest* request,
                                         yorngrpc::GatewayOverrideSyncReply* reply) override;
  grpc::ServerUnaryReactor* ConfigureGatewayLink(grpc::CallbackServerContext* context,
                                                 const yorngrpc::GatewayConfigureGwLinkRequest* request,
                                                 yorngrpc::GatewayConfigureGwLinkReply* reply) override;
  // Takes a target state per link name; links left out of the request are not touched.
  grpc::ServerUnaryReactor* ConfigureGatewayLinkSoftReset(
      grpc::CallbackServerContext* context, const yorngrpc::GatewayConfigureGwLinkSoftResetRequest* request,
      yorngrpc::GatewayConfigureGwLinkSoftResetReply* reply) override;
  grpc::ServerUnaryReactor* ConfigurePacketBridge(grpc::CallbackServerContext* context,
                                                  const yorngrpc::GatewayConfigurePacketBridgeRequest* request,
                                                  yorngrpc::GatewayConfigurePacketBridgeReply* reply) override;
};

}  // namespace qavo::yornsim
