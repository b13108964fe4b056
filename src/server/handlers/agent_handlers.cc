// The agent methods of the administrator service. The fabric core holds
// one connection per stored agent; these handlers open, close and rename it
// together with the stored record, and every change of the agent set
// rewrites the service-discovery file.
#include "server/handlers/agent_cluster_handlers.h"

#include <algorithm>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "controller/placement/placement_lookups.h"
#include "model/agent_exporter_defaults.h"
#include "model/error_builders.h"
#include "qavoadmin.pb.h"
#include "storage/record_views.h"

namespace qavo {
namespace {

// Where an agent serves its own metrics when the request leaves it open;
// a path always begins with "/".
void SetExporterDefaults(yorngrpc::AgentSpec& spec) {
  if (!spec.has_exporter()) {
    spec.mutable_exporter()->set_port(kDefaultAgentExporterPort);
    spec.mutable_exporter()->set_metrics_path(std::string(kDefaultAgentExporterMetricsPath));
    return;
  }
  if (!spec.exporter().metrics_path().starts_with('/')) {
    spec.mutable_exporter()->set_metrics_path("/" + spec.exporter().metrics_path());
  }
}

// The first cluster, in identifier order, whose QCU-link domains name
// `agent`.
std::optional<ClusterID> ClusterOfAgent(ClusterStates clusters, const AgentID& agent) {
  for (auto& [id, cluster] : SortedClusters(std::move(clusters))) {
    const AgentIDs agents = AgentsOfCluster(cluster);
    if (std::ranges::find(agents, agent) != agents.end()) return id;
  }
  return std::nullopt;
}

}  // namespace

AgentClusterHandlers::AgentClusterHandlers(Storage& storage, Yorn& yorn, ServerMetrics& metrics,
                                           TestClusterController& test_cluster_controller,
                                           PrometheusSDFileWriter& sd_file, std::string version,
                                           bool ignore_agent_version, LoggerPtr log)
    : storage_(storage),
      yorn_(yorn),
      metrics_(metrics),
      test_cluster_controller_(test_cluster_controller),
      sd_file_(sd_file),
      version_(std::move(version)),
      ignore_agent_version_(ignore_agent_version),
      log_(std::move(log)) {}

Result<yorngrpc::ListAgentsReply> AgentClusterHandlers::ListAgents(const Context& ctx,
                                                                   const yorngrpc::ListAgentsRequest&) {
  Result<AgentStates> stored = storage_.ListAgents();
  if (!stored) return Fail(stored.error());
  const AgentInspection inspection = yorn_.InspectAgents(ctx);

  std::vector<std::pair<AgentID, const AgentState*>> agents;
  for (const auto& [id, agent] : *stored) agents.emplace_back(id, &agent);
  std::ranges::sort(agents, {}, &std::pair<AgentID, const AgentState*>::first);

  yorngrpc::ListAgentsReply reply;
  for (const auto& [id, agent] : agents) {
    // An agent the fabric core holds no connection for has no entry.
    const auto info = inspection.infos.find(id);
    if (info == inspection.infos.end()) {
      logger(ctx).Warn("fail to get agent detail", "agent_id", id.String());
      continue;
    }
    const auto status = inspection.statuses.find(id);
    if (status == inspection.statuses.end()) {
      logger(ctx).Warn("fail to get agent status", "agent_id", id.String());
      continue;
    }
    yorngrpc::ListAgentsReply::Entry& entry = *reply.add_entries();
    entry.mutable_agent()->set_id(id.String());
    if (agent->spec) *entry.mutable_agent()->mutable_spec() = *agent->spec;
    // An agent that did not answer has a status and no self-description.
    if (info->second != nullptr) *entry.mutable_info() = *info->second;
    *entry.mutable_status() = status->second;
  }
  return reply;
}

Result<yorngrpc::CreateAgentReply> AgentClusterHandlers::CreateAgent(const Context& ctx,
                                                                     const yorngrpc::CreateAgentRequest& req) {
  const AgentID id(req.agent().id());
  if (id.IsInvalid()) return Fail(ErrAgentNameIsInvalid(id));
  if (!req.agent().has_spec()) return Fail(ErrAgentStateIsInvalid(id));
  AgentState agent;
  agent.spec.emplace();
  *agent.spec = req.agent().spec();
  SetExporterDefaults(*agent.spec);

  if (req.validate()) {
    if (auto valid = yorn_.ValidateAgentPlatformType(ctx, req, version_, ignore_agent_version_); !valid) {
      return Fail(valid.error());
    }
  }
  if (auto inserted = storage_.InsertAgent(id, agent); !inserted) return Fail(inserted.error());
  // From here on the agent stays stored whatever fails: removing it is the
  // way back.
  if (auto written = sd_file_.Write(); !written) return Fail(written.error());
  if (auto opened = yorn_.OpenAgent(id, agent.spec->host(), agent.spec->port(), version_, ignore_agent_version_);
      !opened) {
    return Fail(opened.error());
  }
  metrics_.UpdateNumAgents();
  yorngrpc::CreateAgentReply reply;
  reply.set_agent_id(id.String());
  return reply;
}

Result<yorngrpc::RemoveAgentReply> AgentClusterHandlers::RemoveAgent(const Context&,
                                                                     const yorngrpc::RemoveAgentRequest& req) {
  const AgentID id(req.agent_id());
  if (auto deleted = storage_.DeleteAgent(id); !deleted) return Fail(deleted.error());
  const Result<void> written = sd_file_.Write();
  // The agent is gone from the store: its connection goes too, even when
  // the file could not follow. An agent without connection is simply
  // absent from the fabric core.
  (void)yorn_.CloseAgent(id);
  metrics_.UpdateNumAgents();
  if (!written) return Fail(written.error());
  return yorngrpc::RemoveAgentReply();
}

Result<yorngrpc::RenameAgentReply> AgentClusterHandlers::RenameAgent(const Context&,
                                                                     const yorngrpc::RenameAgentRequest& req) {
  const AgentID current(req.old_agent_id());
  const AgentID renamed(req.new_agent_id());
  if (renamed.IsInvalid()) return Fail(ErrAgentNameIsInvalid(renamed));

  const Result<AgentStates> agents = storage_.ListAgents();
  if (!agents) return Fail(agents.error());
  if (!agents->contains(current)) return Fail(ErrAgentNotFound(current));
  Result<ClusterStates> clusters = storage_.ListClusters();
  if (!clusters) return Fail(clusters.error());
  if (const std::optional<ClusterID> cluster = ClusterOfAgent(std::move(*clusters), current)) {
    return Fail(ErrAgentAlreadyInCluster(current, *cluster));
  }
  if (auto moved = storage_.RenameAgent(current, renamed); !moved) return Fail(moved.error());
  yorn_.RenameAgent(current, renamed);
  if (auto written = sd_file_.Write(); !written) return Fail(written.error());
  yorngrpc::RenameAgentReply reply;
  reply.set_new_agent_id(req.new_agent_id());
  return reply;
}

}  // namespace qavo
