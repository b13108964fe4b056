// The agent service of one simulated machine. Shutdown is acknowledged and
// changes nothing: the system never calls it, and stopping a machine's
// listener is the control endpoint's job.
//
// Thread-safety: called by gRPC from any thread.
#pragma once

#include "yorn-sim/services/machine_endpoint.h"
#include "yorn.grpc.pb.h"

namespace qavo::yornsim {

class AgentServiceImpl final : public yorngrpc::AgentService::CallbackService, private MachineEndpoint {
 public:
  explicit AgentServiceImpl(const MachineContext& context) : MachineEndpoint(context) {}

  grpc::ServerUnaryReactor* Shutdown(grpc::CallbackServerContext* context, const yorngrpc::ShutdownRequest* request,
                                     yorngrpc::ShutdownReply* reply) override;
};

}  // namespace qavo::yornsim
