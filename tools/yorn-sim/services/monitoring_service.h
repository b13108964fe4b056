// The monitoring service of one simulated machine: the agent's uptime as its
// one metric.
//
// Thread-safety: called by gRPC from any thread.
#pragma once

#include "yorn-sim/services/machine_endpoint.h"
#include "yorn.grpc.pb.h"

namespace qavo::yornsim {

class MonitoringServiceImpl final : public yorngrpc::MonitoringService::CallbackService, private MachineEndpoint {
 public:
  explicit MonitoringServiceImpl(const MachineContext& context) : MachineEndpoint(context) {}

  grpc::ServerUnaryReactor* GetMetrics(grpc::CallbackServerContext* context, const yorngrpc::GetMetricsRequest* request,
                                       yorngrpc::GetMetricsReply* reply) override;
};

}  // namespace qavo::yornsim
