// AgentClusterHandlers serves the agent and cluster methods of the
// administrator service (agent_handlers.cc, cluster_handlers.cc). The
// fabric core holds one connection per stored agent; the agent handlers
// open, close and rename it together with the stored record. Every change
// of the agent set, and the renaming of a cluster, rewrites the
// service-discovery file; the number of agents and clusters goes to the
// server's metrics. A cluster in which a cluster test runs is not removed.
//
// Every collaborator is the caller's and must outlive the handlers.
//
// Thread-safety: none of its own; the service lock runs its methods one at
// a time.
#pragma once

#include <string>

#include "base/async/context.h"
#include "base/error/error.h"
#include "clustertest/test_cluster_controller.h"
#include "logging/logger.h"
#include "rpc/admin_service_server.h"
#include "server/monitoring/prometheus_sd_file_writer.h"
#include "server/monitoring/server_metrics.h"
#include "server/pipeline/call_logger.h"
#include "storage/storage.h"
#include "yorn/yorn.h"

namespace qavo {

class AgentClusterHandlers {
 public:
  // `version` is the program's, which agent connections compare with the
  // agents' own unless `ignore_agent_version`; `log` is the server's own
  // logger.
  AgentClusterHandlers(Storage& storage, Yorn& yorn, ServerMetrics& metrics,
                       TestClusterController& test_cluster_controller, PrometheusSDFileWriter& sd_file,
                       std::string version, bool ignore_agent_version, LoggerPtr log);

  Result<yorngrpc::CreateAgentReply> CreateAgent(const Context& ctx, const yorngrpc::CreateAgentRequest& req);
  Result<yorngrpc::RemoveAgentReply> RemoveAgent(const Context& ctx, const yorngrpc::RemoveAgentRequest& req);
  Result<yorngrpc::ListAgentsReply> ListAgents(const Context& ctx, const yorngrpc::ListAgentsRequest& req);
  Result<yorngrpc::RenameAgentReply> RenameAgent(const Context& ctx, const yorngrpc::RenameAgentRequest& req);
  Result<yorngrpc::CreateClusterReply> CreateCluster(const Context& ctx, const yorngrpc::CreateClusterRequest& req);
  Result<yorngrpc::RemoveClusterReply> RemoveCluster(const Context& ctx, const yorngrpc::RemoveClusterRequest& req);
  Result<yorngrpc::ListClustersReply> ListClusters(const Context& ctx, const yorngrpc::ListClustersRequest& req);
  Result<yorngrpc::RenameClusterReply> RenameCluster(const Context& ctx, const yorngrpc::RenameClusterRequest& req);

 private:
  const Logger& logger(const Context& ctx) const { return CallLoggerOr(ctx, *log_); }

  Storage& storage_;
  Yorn& yorn_;
  ServerMetrics& metrics_;
  TestClusterController& test_cluster_controller_;
  PrometheusSDFileWriter& sd_file_;
  const std::string version_;
  const bool ignore_agent_version_;
  const LoggerPtr log_;
};

}  // namespace qavo
