// The version service of one simulated machine: the agent's version.
//
// Thread-safety: called by gRPC from any thread.
#pragma once

#include "version.grpc.pb.h"
#include "yorn-sim/services/machine_endpoint.h"

namespace qavo::yornsim {

class VersionServiceImpl final : public yorngrpc::VersionService::CallbackService, private MachineEndpoint {
 public:
  explicit VersionServiceImpl(const MachineContext& context) : MachineEndpoint(context) {}

  grpc::ServerUnaryReactor* GetVersion(grpc::CallbackServerContext* context, const yorngrpc::VersionRequest* request,
                                       yorngrpc::VersionReply* reply) override;
};

}  // namespace qavo::yornsim
