// The traffic service of one simulated machine, in its simple form: every
// command for a QCU of the machine is accepted, and every QCU asked about
// reports READY. The gateway traffic status leaves out the hardware ids the
// machine has no QCU for.
//
// Thread-safety: called by gRPC from any thread.
#pragma once

#include "yorn-sim/machine_endpoint.h"
#include "yorn.grpc.pb.h"

namespace qavo::yornsim {

class TrafficServiceImpl final : public yorngrpc::TrafficService::CallbackService, private MachineEndpoint {
 public:
  explicit TrafficServiceImpl(const MachineContext& context) : MachineEndpoint(context) {}

  grpc::ServerUnaryReactor* Configure(grpc::CallbackServerContext* context,
                                      const yorngrpc::TrafficConfigureRequest* request,
                                      yorngrpc::TrafficConfigureReply* reply) override;
  grpc::ServerUnaryReactor* Run(grpc::CallbackServerContext* context, const yorngrpc::TrafficRunRequest* request,
                                yorngrpc::TrafficRunReply* reply) override;
  grpc::ServerUnaryReactor* Stop(grpc::CallbackServerContext* context, const yorngrpc::TrafficStopRequest* request,
                                 yorngrpc::TrafficStopReply* reply) override;
  grpc::ServerUnaryReactor* GetStatus(grpc::CallbackServerContext* context,
                                      const yorngrpc::TrafficStatusRequest* request,
                                      yorngrpc::TrafficStatusReply* reply) override;
  grpc::ServerUnaryReactor* GwRun(grpc::CallbackServerContext* context, const yorngrpc::GwTrafficRunRequest* request,
                                  yorngrpc::GwTrafficRunReply* reply) override;
  grpc::ServerUnaryReactor* GwStop(grpc::CallbackServerContext* context,
                                   const yorngrpc::GwTrafficStopRequest* request,
                                   yorngrpc::GwTrafficStopReply* reply) override;
  grpc::ServerUnaryReactor* GwStatus(grpc::CallbackServerContext* context,
                                     const yorngrpc::GwTrafficStatusRequest* request,
                                     yorngrpc::GwTrafficStatusReply* reply) override;

 private:
  // Fails with NOT_FOUND unless the machine has every QCU of `hw_ids`.
  template <typename HwIds>
  Result<void> CheckQcus(const HwIds& hw_ids);
};

}  // namespace qavo::yornsim
