// The QCUoF service control of one simulated machine (the protocol's
// ServiceService): configuring a QCU's service makes it ready at once,
// tearing it down removes it, and the status lists the QCUs whose service
// is configured.
//
// Thread-safety: called by gRPC from any thread.
#pragma once

#include "yorn-sim/services/machine_endpoint.h"
#include "yorn.grpc.pb.h"

namespace qavo::yornsim {

class QcuofServiceImpl final : public yorngrpc::ServiceService::CallbackService, private MachineEndpoint {
 public:
  explicit QcuofServiceImpl(const MachineContext& context) : MachineEndpoint(context) {}

  grpc::ServerUnaryReactor* Configure(grpc::CallbackServerContext* context,
                                      const yorngrpc::ServiceConfigureRequest* request,
                                      yorngrpc::ServiceConfigureReply* reply) override;
  grpc::ServerUnaryReactor* Teardown(grpc::CallbackServerContext* context,
                                     const yorngrpc::ServiceTeardownRequest* request,
                                     yorngrpc::ServiceTeardownReply* reply) override;
  grpc::ServerUnaryReactor* GetStatus(grpc::CallbackServerContext* context,
                                      const yorngrpc::ServiceStatusRequest* request,
                                      yorngrpc::ServiceStatusReply* reply) override;
};

}  // namespace qavo::yornsim
