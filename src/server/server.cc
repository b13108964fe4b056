#include "server/server.h"

#include <utility>

#include "clustertest/private_yorn_factory.h"
#include "clustertest/test_cluster_controller_impl.h"
#include "clustertest/test_driver.h"
#include "discovery/auto_discovery_service_impl.h"
#include "logging/logger_impl.h"
#include "qavoadmin.pb.h"
#include "qavodiag.pb.h"
#include "qavouser.pb.h"
#include "server/call_logger.h"

namespace qavo {

Server::Server(ServerInputs inputs)
    : storage_(inputs.storage),
      yorn_(inputs.yorn),
      controller_(inputs.controller),
      metrics_(inputs.metrics),
      log_(NewFromLogger(inputs.logger, "component", "server")),
      version_(std::move(inputs.version)),
      ignore_agent_version_(inputs.ignore_agent_version),
      test_cluster_controller_(inputs.test_cluster_controller ? std::move(inputs.test_cluster_controller)
                                                              : NewTestClusterControllerImpl(
                                                                    inputs.logger, GrpcPrivateYornFactory(nullptr),
                                                                    &RunClusterTestWrapper)),
      autodiscovery_(inputs.autodiscovery ? std::move(inputs.autodiscovery)
                                          : discovery::NewAutoDiscoverServiceImpl(inputs.logger)),
      sd_file_(storage_, std::move(inputs.prometheus_sd_config_file), log_),
      callers_(storage_, inputs.secure, log_),
      cluster_tests_(storage_, yorn_, *test_cluster_controller_, log_),
      diagnostics_(storage_, yorn_, inputs.traffic_timings, log_),
      discovery_attributes_(storage_, yorn_, *autodiscovery_, callers_, log_),
      agents_clusters_(storage_, yorn_, metrics_, *test_cluster_controller_, sd_file_, version_, ignore_agent_version_,
                       log_),
      allocations_users_(storage_, controller_, callers_, inputs.secure, inputs.credentials, log_),
      autodiscovery_listen_interfaces_(std::move(inputs.autodiscovery_listen_interfaces)),
      secure_mode_(inputs.secure) {}

const Logger& Server::logger(const Context& ctx) const { return CallLoggerOr(ctx, *log_); }

Result<void> Server::WritePrometheusSDConfigFile() { return sd_file_.Write(); }

void Server::Close() {
  // Stopping cannot fail here; the record is kept for a service that could.
  autodiscovery_->Stop();
  test_cluster_controller_->Close();
}

// Each method of an area runs in the handler class of its area.
#define QAVO_SERVER_ROUTE(area, method, request, reply)                                      \
  Result<yorngrpc::reply> Server::method(const Context& ctx, const yorngrpc::request& req) { \
    return area.method(ctx, req);                                                            \
  }

QAVO_SERVER_ROUTE(cluster_tests_, TestClusterStart, TestClusterStartRequest, TestClusterStartReply)
QAVO_SERVER_ROUTE(cluster_tests_, TestClusterStop, TestClusterStopRequest, TestClusterStopReply)
QAVO_SERVER_ROUTE(cluster_tests_, TestClusterStatus, TestClusterStatusRequest, TestClusterStatusReply)
QAVO_SERVER_ROUTE(diagnostics_, RunTraffic, DiagRunTrafficRequest, DiagRunTrafficReply)
QAVO_SERVER_ROUTE(diagnostics_, BeginTraffic, DiagBeginTrafficRequest, DiagBeginTrafficReply)
QAVO_SERVER_ROUTE(diagnostics_, GetTrafficStatus, DiagGetTrafficStatusRequest, DiagGetTrafficStatusReply)
QAVO_SERVER_ROUTE(diagnostics_, StopTraffic, DiagStopTrafficRequest, DiagStopTrafficReply)
QAVO_SERVER_ROUTE(diagnostics_, GetQcuStatus, DiagGetQcuStatusRequest, DiagGetQcuStatusReply)
QAVO_SERVER_ROUTE(diagnostics_, GetGatewayStatus, DiagGetGatewayStatusRequest, DiagGetGatewayStatusReply)
QAVO_SERVER_ROUTE(diagnostics_, GetNetInterfaceStatus, DiagGetNetInterfaceStatusRequest, DiagGetNetInterfaceStatusReply)
QAVO_SERVER_ROUTE(diagnostics_, AttachQcu, DiagAttachQcuRequest, DiagAttachQcuReply)
QAVO_SERVER_ROUTE(diagnostics_, DetachQcu, DiagDetachQcuRequest, DiagDetachQcuReply)
QAVO_SERVER_ROUTE(diagnostics_, GetAgentsOSFPGraph, DiagGetAgentsOSFPGraphRequest, DiagGetAgentsOSFPGraphReply)
QAVO_SERVER_ROUTE(diagnostics_, GetAgentsOSFPData, DiagGetAgentsOSFPDataRequest, DiagGetAgentsOSFPDataReply)
QAVO_SERVER_ROUTE(diagnostics_, GetAgentsOSFPJSON, DiagGetAgentsOSFPJSONRequest, DiagGetAgentsOSFPJSONReply)
QAVO_SERVER_ROUTE(allocations_users_, ListUserAllocations, ListAllocationsRequest, ListAllocationsReply)
QAVO_SERVER_ROUTE(allocations_users_, ChangeUserConfig, ChangeUserConfigRequest, ChangeUserConfigReply)
QAVO_SERVER_ROUTE(agents_clusters_, CreateAgent, CreateAgentRequest, CreateAgentReply)
QAVO_SERVER_ROUTE(agents_clusters_, RemoveAgent, RemoveAgentRequest, RemoveAgentReply)
QAVO_SERVER_ROUTE(agents_clusters_, ListAgents, ListAgentsRequest, ListAgentsReply)
QAVO_SERVER_ROUTE(agents_clusters_, RenameAgent, RenameAgentRequest, RenameAgentReply)
QAVO_SERVER_ROUTE(agents_clusters_, CreateCluster, CreateClusterRequest, CreateClusterReply)
QAVO_SERVER_ROUTE(agents_clusters_, RemoveCluster, RemoveClusterRequest, RemoveClusterReply)
QAVO_SERVER_ROUTE(agents_clusters_, ListClusters, ListClustersRequest, ListClustersReply)
QAVO_SERVER_ROUTE(agents_clusters_, RenameCluster, RenameClusterRequest, RenameClusterReply)
QAVO_SERVER_ROUTE(allocations_users_, FindAllocations, FindAllocationsRequest, FindAllocationsReply)
QAVO_SERVER_ROUTE(allocations_users_, CreateAllocation, CreateAllocationRequest, CreateAllocationReply)
QAVO_SERVER_ROUTE(allocations_users_, RemoveAllocation, RemoveAllocationRequest, RemoveAllocationReply)
QAVO_SERVER_ROUTE(allocations_users_, ListAllocations, ListAllocationsRequest, ListAllocationsReply)
QAVO_SERVER_ROUTE(allocations_users_, GetAllocation, GetAllocationRequest, GetAllocationReply)
QAVO_SERVER_ROUTE(allocations_users_, CreateUser, CreateUserRequest, CreateUserReply)
QAVO_SERVER_ROUTE(allocations_users_, RemoveUser, RemoveUserRequest, RemoveUserReply)
QAVO_SERVER_ROUTE(allocations_users_, ListUsers, ListUsersRequest, ListUsersReply)
QAVO_SERVER_ROUTE(allocations_users_, ChangeUser, ChangeUserRequest, ChangeUserReply)
QAVO_SERVER_ROUTE(discovery_attributes_, ListDiscoveredAgents, ListDiscoveredAgentsRequest, ListDiscoveredAgentsReply)
QAVO_SERVER_ROUTE(discovery_attributes_, ListDiscoveredClusters, ListDiscoveredClustersRequest,
                  ListDiscoveredClustersReply)
QAVO_SERVER_ROUTE(discovery_attributes_, ListAllQCUAttributes, ListQCUAttributesRequest, ListQCUAttributesReply)
QAVO_SERVER_ROUTE(discovery_attributes_, ListQCUAttributes, ListQCUAttributesRequest, ListQCUAttributesReply)
QAVO_SERVER_ROUTE(discovery_attributes_, GetAgentQcuAttributes, DiagGetQcuAttributesRequest, DiagGetQcuAttributesReply)
QAVO_SERVER_ROUTE(discovery_attributes_, SetAgentQcuAttributes, DiagSetQcuAttributesRequest, DiagSetQcuAttributesReply)

Result<std::unique_ptr<Server>> NewServer(ServerInputs inputs) {
  auto server = std::make_unique<Server>(std::move(inputs));
  if (auto started = server->autodiscovery_->Start(server->autodiscovery_listen_interfaces_); !started) {
    return Fail(started.error());
  }
  if (auto restored = server->Startup(); !restored) return Fail(restored.error());
  server->metrics_.Register();
  server->metrics_.UpdateAll();
  return server;
}

Result<std::unique_ptr<ThreadSafeServer>> NewThreadSafeServer(ServerInputs inputs) {
  Result<std::unique_ptr<Server>> server = NewServer(std::move(inputs));
  if (!server) return Fail(server.error());
  return std::make_unique<ThreadSafeServer>(std::move(*server));
}

}  // namespace qavo
