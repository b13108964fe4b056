/*
 * Builds the full set of gRPC services for one simulated machine. Each service is constructed from
 * the same machine context and handed over as a plain grpc::Service, so the caller needs none of
 * the concrete types.
 */
#include "yorn-sim/services/agent_services.h"

#include "yorn-sim/services/agent_service.h"
#include "yorn-sim/services/gateway_service.h"
#include "yorn-sim/services/info_service.h"
#include "yorn-sim/services/monitoring_service.h"
#include "yorn-sim/services/ping_service.h"
#include "yorn-sim/services/qcu_service.h"
#include "yorn-sim/services/qcuof_service.h"
#include "yorn-sim/services/status_service.h"
#include "yorn-sim/services/traffic_service.h"
#include "yorn-sim/services/version_service.h"

namespace qavo::yornsim {

// The caller owns the services. A gRPC server builder keeps only raw pointers to what it
// registers, so the vector must outlive any server that uses them.
std::vector<std::unique_ptr<grpc::Service>> MakeAgentServices(const MachineContext& context) {
  std::vector<std::unique_ptr<grpc::Service>> services;
  services.push_back(std::make_unique<AgentServiceImpl>(context));
  services.push_back(std::make_unique<PingServiceImpl>(context));
  services.push_back(std::make_unique<InfoServiceImpl>(context));
  services.push_back(std::make_unique<StatusServiceImpl>(context));
  services.push_back(std::make_unique<QcuServiceImpl>(context));
  services.push_back(std::make_unique<QcuofServiceImpl>(context));
  services.push_back(std::make_unique<GatewayServiceImpl>(context));
  services.push_back(std::make_unique<TrafficServiceImpl>(context));
  services.push_back(std::make_unique<MonitoringServiceImpl>(context));
  services.push_back(std::make_unique<VersionServiceImpl>(context));
  return services;
}

}  // namespace qavo::yornsim
