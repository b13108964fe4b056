/*
 * Builds the list of gRPC services that one simulated machine offers, each constructed from the
 * same MachineContext. The services come back as base-class pointers, so a caller can register
 * them in one loop. A gRPC server does not own the services registered with it, so the returned
 * vector has to outlive the server.
 */
#include "yorn-sim/agent_services.h"

#include "yorn-sim/agent_service.h"
#include "yorn-sim/gateway_service.h"
#include "yorn-sim/info_service.h"
#include "yorn-sim/monitoring_service.h"
#include "yorn-sim/ping_service.h"
#include "yorn-sim/qcu_service.h"
#include "yorn-sim/qcuof_service.h"
#include "yorn-sim/status_service.h"
#include "yorn-sim/traffic_service.h"
#include "yorn-sim/version_service.h"

namespace qavo::yornsim {

// A new service becomes part of the simulated agent by getting an entry here.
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
