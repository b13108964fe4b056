// The ping service of one simulated machine: echoes the payload.
//
// Thread-safety: called by gRPC from any thread.
#pragma once

#include "yorn-sim/services/machine_endpoint.h"
#include "yorn.grpc.pb.h"

namespace qavo::yornsim {

class PingServiceImpl final : public yorngrpc::PingService::CallbackService, private MachineEndpoint {
 public:
  explicit PingServiceImpl(const MachineContext& context) : MachineEndpoint(context) {}

  grpc::ServerUnaryReactor* GetPong(grpc::CallbackServerContext* context, const yorngrpc::PingMessage* request,
                                    yorngrpc::PongMessage* reply) override;
};

}  // namespace qavo::yornsim
