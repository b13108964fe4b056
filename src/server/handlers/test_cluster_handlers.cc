// The cluster-test handlers: start a run in a cluster that holds no
// partition, stop it, and read the record of the last run. The runs
// themselves belong to the cluster-test controller.
#include "server/handlers/test_cluster_handlers.h"

#include <string>
#include <utility>

#include "fabric/cluster/convert_cluster.h"
#include "qavoadmin.pb.h"
#include "server/handlers/stored_lookups.h"

namespace qavo {

TestClusterHandlers::TestClusterHandlers(Storage& storage, Yorn& yorn, TestClusterController& test_cluster_controller,
                                         LoggerPtr log)
    : storage_(storage), yorn_(yorn), test_cluster_controller_(test_cluster_controller), log_(std::move(log)) {}

bool IsTestRunningInCluster(TestClusterController& test_cluster_controller, const Logger& logger,
                            const ClusterID& cluster) {
  // The record comes back in every state; its error says nothing here.
  const TestClusterRunStatus status = test_cluster_controller.GetTestStatus();
  // Both parts are needed: a finished run in this cluster does not count, nor does a run in
  // progress in another one.
  const bool running =
      status.reply.test_state() == yorngrpc::TCS_RUNNING && status.reply.cluster_id() == cluster.String();
  if (running) logger.Error("test_running_in_cluster", "cluster_id", cluster.String());
  return running;
}

// Checks the store before it asks the agents, and reaches the controller last, so every refusal on
// the way leaves no run started.
Result<yorngrpc::TestClusterStartReply> TestClusterHandlers::TestClusterStart(
    const Context& ctx, const yorngrpc::TestClusterStartRequest& request) {
  log_->Debug("test_cluster_start", "cluster_id", request.cluster_id());
  const ClusterID cluster_id(request.cluster_id());
  const Result<yorngrpc::Cluster> stored = LookupCluster(storage_, cluster_id);
  if (!stored) return Fail(stored.error());

  const Result<AllocatedPartitionStates> partitions = storage_.ListAllPartitions();
  if (!partitions) return Fail(partitions.error());
  // Goes through the partitions of all allocations, since any of them may lie in this cluster. The
  // first match ends the search and is named with its allocation, as in "p1(al)".
  for (const auto& [key, partition] : *partitions) {
    // A record without a definition names no cluster and so cannot block the test.
    if (!partition.spec || partition.spec->cluster_id() != request.cluster_id()) continue;
    logger(ctx).Error("error_in_use_by_partition", "partition_id", key.String());
    return Fail(
        Error("cannot run test in cluster " + request.cluster_id() + ". Partition " + key.String() + " configured"));
  }

  // The controller needs the stored agent records besides the cluster model.
  const Result<AgentStates> agents = storage_.ListAgents();
  if (!agents) return Fail(agents.error());
  // The inspection keeps a time limit of its own, whatever the call's.
  const AgentInspection inspection = yorn_.InspectAgents(Context::Background());
  // Joins the stored cluster with what the agents just reported; a cluster that cannot be
  // converted is refused here.
  const Result<fabric::Cluster> cluster = fabric::ConvertToYornCluster(*stored, inspection.infos);
  if (!cluster) return Fail(cluster.error());

  // StartTest takes its request by non-const reference, so it gets a copy and the caller's stays
  // unchanged.
  yorngrpc::TestClusterStartRequest ordered = request;
  if (auto started = test_cluster_controller_.StartTest(ordered, *cluster, *agents); !started) {
    return Fail(started.error());
  }
  return yorngrpc::TestClusterStartReply();
}

Result<yorngrpc::TestClusterStopReply> TestClusterHandlers::TestClusterStop(const Context&,
                                                                            const yorngrpc::TestClusterStopRequest&) {
  log_->Debug("test_cluster_stop");
  // With no run to stop the controller returns an error, which becomes the call's error.
  if (auto stopped = test_cluster_controller_.StopTest(); !stopped) return Fail(stopped.error());
  return yorngrpc::TestClusterStopReply();
}

Result<yorngrpc::TestClusterStatusReply> TestClusterHandlers::TestClusterStatus(
    const Context&, const yorngrpc::TestClusterStatusRequest&) {
  log_->Debug("test_cluster_status");
  TestClusterRunStatus status = test_cluster_controller_.GetTestStatus();
  // Here the error does matter, unlike in IsTestRunningInCluster: before any run there is no
  // record to return, and the call fails with the controller's message.
  if (status.error) return Fail(*status.error);
  // The reply is a member of a local, which a plain return would copy; hence the explicit move.
  return std::move(status.reply);
}

}  // namespace qavo
