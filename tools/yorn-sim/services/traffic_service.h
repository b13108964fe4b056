// The traffic service of one simulated machine: QCU-link traffic (configure,
// run, stop, status) and gateway traffic commands, as traffic_model.h judges
// them. A command that names a hardware id the machine has no QCU for fails
// with NOT_FOUND and changes nothing; the gateway traffic status leaves such
// ids out.
//
// Thread-safety: called by gRPC from any thread.
#pragma once

#include <vector>

#include "yorn-sim/services/machine_endpoint.h"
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
  grpc::ServerUnaryReactor* GwStop(grpc::CallbackServerContext* context, const yorngrpc::GwTrafficStopRequest* request,
                                   yorngrpc::GwTrafficStopReply* reply) override;
  grpc::ServerUnaryReactor* GwStatus(grpc::CallbackServerContext* context,
                                     const yorngrpc::GwTrafficStatusRequest* request,
                                     yorngrpc::GwTrafficStatusReply* reply) override;

 private:
  // The QCUs of `hw_ids` in their order; NOT_FOUND unless the machine has
  // every one.
  template <typename HwIds>
  Result<std::vector<QcuState*>> FindQcus(FleetModel::Access& fleet, const HwIds& hw_ids);
};

}  // namespace qavo::yornsim
