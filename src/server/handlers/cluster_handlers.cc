// The cluster methods of the administrator service.
#include "server/handlers/agent_cluster_handlers.h"

#include <algorithm>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "agent/agent_info.h"
#include "base/error/kind_message.h"
#include "base/text/white_space.h"
#include "controller/placement/placement_lookups.h"
#include "model/error_builders.h"
#include "model/error_kinds.h"
#include "qavoadmin.pb.h"
#include "server/handlers/cluster_requirements.h"
#include "server/handlers/test_cluster_handlers.h"
#include "storage/record_views.h"

namespace qavo {
namespace {

// The self-descriptions of `agents` as the power-profile check reads them;
// an agent that told nothing reads as an undefined platform.
agent::Infos InfosOf(const fabric::AgentInfos& infos, const AgentIDs& agents) {
  // An agent missing from `infos` gets no entry at all, while one present with a null description
  // gets an entry with its identifier and a default reply. The entry is created before the null
  // check to keep these two cases apart.
  agent::Infos selected;
  for (const AgentID& id : agents) {
    const auto info = infos.find(id);
    if (info == infos.end()) continue;
    agent::Info& entry = selected[id];
    entry.agentID = id;
    if (info->second != nullptr) entry.infoReply = *info->second;
  }
  return selected;
}

AgentIDs AgentIDsOf(const yorngrpc::ClusterRequirements& requirements) {
  AgentIDs agents;
  for (const std::string& agent : requirements.agent_ids()) agents.emplace_back(agent);
  return agents;
}

// Turns the warnings into plain strings, the form in which the log call takes them.
std::vector<std::string> Texts(const Warnings& warnings) {
  std::vector<std::string> texts;
  for (const Warning& warning : warnings) texts.push_back(warning.String());
  return texts;
}

// The `ClusterSpec` of the cluster that `requirements` ask for, from the
// connected agents as they describe themselves now; the requirements get
// their defaults.
Result<yorngrpc::ClusterSpec> MakeClusterStateByRequirements(const Context& ctx, Yorn& yorn, const Logger& own_logger,
                                                             yorngrpc::ClusterRequirements& requirements) {
  // Defaults are filled in before validation, so the checks see the completed requirements. The
  // caller's object is changed in place, and it goes on to use that same object.
  SetClusterRequirementsDefaults(requirements);
  if (auto valid = ValidateClusterRequirements(requirements); !valid) return Fail(valid.error());
  // A single inspection supplies both the statuses and the self-descriptions, so the checks and
  // the resulting spec rest on the same view of the agents.
  const AgentInspection inspection = yorn.InspectAgents(ctx);
  const AgentIDs agents = AgentIDsOf(requirements);
  // The status check comes before the profile check because InfosOf drops agents without a
  // description silently and would report nothing about them.
  if (auto answering = ValidateAgentStatus(agents, inspection.statuses); !answering) return Fail(answering.error());

  const agent::PowerProfileCheck profiles = agent::HaveCompatiblePowerProfiles(InfosOf(inspection.infos, agents));
  if (!profiles.compatible) {
    // The first placeholder takes the text of the error kind and the second the message of the
    // profile check.
    return Fail(KindMessage(ErrInvalidArgument, "{}: {}", profiles.compatible.error().message()));
  }
  // Warnings don't stop the creation; they are only logged, together with the requested agents,
  // and the spec is still built.
  if (profiles.warnings.NotEmpty()) {
    const std::vector<std::string> requested(requirements.agent_ids().begin(), requirements.agent_ids().end());
    own_logger.Warn("test_versions_cluster", "agents", requested, "warnings", Texts(profiles.warnings));
  }
  return ClusterSpecFromAgents(requirements, inspection.infos);
}

// The stored records of `states` in identifier order.
template <typename States>
std::vector<typename States::key_type> SortedIDs(const States& states) {
  // The keys are copied and sorted, so the result doesn't depend on the iteration order of the
  // map. Callers look the records up again by these keys, which requires that `states` stays
  // unchanged in between.
  std::vector<typename States::key_type> ids;
  for (const auto& [id, state] : states) ids.push_back(id);
  std::ranges::sort(ids);
  return ids;
}

}  // namespace

Result<yorngrpc::ListClustersReply> AgentClusterHandlers::ListClusters(const Context&,
                                                                       const yorngrpc::ListClustersRequest&) {
  // The result is not const so that the map can be moved into SortedClusters below instead of
  // being copied.
  Result<ClusterStates> clusters = storage_.ListClusters();
  if (!clusters) return Fail(clusters.error());
  yorngrpc::ListClustersReply reply;
  for (const auto& [id, cluster] : SortedClusters(std::move(*clusters))) {
    yorngrpc::Cluster& listed = *reply.add_clusters();
    listed.set_id(id.String());
    // The stored platform is not listed.
    yorngrpc::ClusterSpec& spec = *listed.mutable_spec();
    // By this point mutable_spec() has already created the message, so a cluster without a stored
    // spec is listed with an empty spec rather than with none.
    if (!cluster.spec) continue;
    spec.set_topology(cluster.spec->topology());
    *spec.mutable_qcu_link_domains() = cluster.spec->qcu_link_domains();
  }
  return reply;
}

// The spec is derived from the connected agents first, and only a complete one is stored. Any
// error on the way returns before the storage or the cluster count is touched.
Result<yorngrpc::CreateClusterReply> AgentClusterHandlers::CreateCluster(const Context& ctx,
                                                                         const yorngrpc::CreateClusterRequest& req) {
  if (!req.has_requirements()) return Fail(ErrProtoRequestIsNil<yorngrpc::ClusterRequirements>());
  // A copy is needed because the request is const and the defaults are written into the
  // requirements.
  yorngrpc::ClusterRequirements requirements = req.requirements();
  Result<yorngrpc::ClusterSpec> spec = MakeClusterStateByRequirements(ctx, yorn_, *log_, requirements);
  if (!spec) return Fail(spec.error());
  const ClusterID id(requirements.id());
  logger(ctx).Notice("create_cluster", "cluster_id", id.String());
  ClusterState cluster;
  cluster.spec.emplace();
  *cluster.spec = std::move(*spec);
  if (auto inserted = storage_.InsertCluster(id, cluster); !inserted) return Fail(inserted.error());
  // The count is updated only after the insertion succeeded, so a refused creation leaves the
  // metric alone. RemoveCluster does the same after its deletion.
  metrics_.UpdateNumClusters();
  yorngrpc::CreateClusterReply reply;
  reply.set_cluster_id(id.String());
  return reply;
}

Result<yorngrpc::RemoveClusterReply> AgentClusterHandlers::RemoveCluster(const Context& ctx,
                                                                         const yorngrpc::RemoveClusterRequest& req) {
  const ClusterID id(req.cluster_id());
  logger(ctx).Notice("remove_cluster", "cluster_id", id.String());
  // The running test is looked for before the deletion, so a cluster under test keeps its record
  // and the caller gets an error naming it.
  if (IsTestRunningInCluster(test_cluster_controller_, logger(ctx), id)) return Fail(ErrClusterTestIsRunning(id));
  if (auto deleted = storage_.DeleteCluster(id); !deleted) return Fail(deleted.error());
  metrics_.UpdateNumClusters();
  return yorngrpc::RemoveClusterReply();
}

// All checks read the storage first, and the rename is the first write. A cluster is refused a new
// name if one of its agents is in an allocation or if a partition names it.
Result<yorngrpc::RenameClusterReply> AgentClusterHandlers::RenameCluster(const Context& ctx,
                                                                         const yorngrpc::RenameClusterRequest& req) {
  const ClusterID current(req.old_cluster_id());
  const ClusterID renamed(req.new_cluster_id());
  // Trimming serves only this test: a name of nothing but white space is refused, while any other
  // name is passed on exactly as given, with its outer spaces.
  if (TrimWhiteSpace(renamed.String()).empty()) return Fail(ErrClusterNameIsInvalid(renamed));

  const Result<ClusterStates> clusters = storage_.ListClusters();
  if (!clusters) return Fail(clusters.error());
  const auto cluster = clusters->find(current);
  if (cluster == clusters->end()) return Fail(ErrClusterNotFound(current));
  const AgentIDs cluster_agents = AgentsOfCluster(cluster->second);

  // A cluster whose agents are allocated, or that holds partitions, keeps
  // its name: allocations and partitions name their cluster.
  const Result<AllocationStates> allocations = storage_.ListAllocations();
  if (!allocations) return Fail(allocations.error());
  // Going through the allocations in sorted order makes the outcome repeatable: if both al1 and
  // al3 hold agents of the cluster, the error names al1.
  const std::vector<AllocationID> allocation_ids = SortedIDs(*allocations);
  std::vector<std::string> allocation_texts;
  for (const AllocationID& allocation_id : allocation_ids) allocation_texts.push_back(allocation_id.String());
  logger(ctx).Notice("rename_cluster", "cluster", current.String(), "allocations", allocation_texts);
  for (const AllocationID& allocation_id : allocation_ids) {
    for (const AgentID& agent : AgentsOfAllocation(allocations->at(allocation_id))) {
      // Allocations are matched by their agents, not by the cluster their spec names. If the
      // cluster has a1 and a2 and al3 holds a2, the error names a2 and al3.
      if (std::ranges::find(cluster_agents, agent) != cluster_agents.end()) {
        return Fail(ErrAgentInAllocation(agent, allocation_id, current));
      }
      logger(ctx).Notice("rename_cluster", "cluster", current.String(), "allocation_id", allocation_id.String(),
                         "agentID", agent.String());
    }
  }
  const Result<AllocatedPartitionStates> partitions = storage_.ListAllPartitions();
  if (!partitions) return Fail(partitions.error());
  for (const AllocationPartitionID& key : SortedIDs(*partitions)) {
    const PartitionState& partition = partitions->at(key);
    // Partitions are matched by the cluster identifier in their spec, so one without a spec
    // doesn't hold up the rename. The first match in key order is the one reported.
    if (partition.spec && partition.spec->cluster_id() == current.String()) {
      return Fail(ErrClusterNotEmpty(current, key.partition_id));
    }
  }

  if (auto moved = storage_.RenameCluster(current, renamed); !moved) return Fail(moved.error());
  // The file is written after the storage has taken the new name, and not at all when the storage
  // refuses it.
  if (auto written = sd_file_.Write(); !written) return Fail(written.error());
  yorngrpc::RenameClusterReply reply;
  reply.set_new_cluster_id(req.new_cluster_id());
  return reply;
}

}  // namespace qavo
