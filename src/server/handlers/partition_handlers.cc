// The partition operations of the user service: create, remove and reset
// hand the long work to the partition controller and answer once it is
// registered; the status, the QCUoF configuration and the stop ask the
// controller about the partition the caller names.
#include "server/handlers/partition_handlers.h"

#include <algorithm>
#include <climits>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "app/env_feature_toggles.h"
#include "base/error/status_error.h"
#include "controller/placement/placement_lookups.h"
#include "controller/records/partition_config.h"
#include "model/error_builders.h"
#include "model/error_kinds.h"
#include "qavouser.pb.h"
#include "server/handlers/listing_order.h"
#include "server/handlers/stored_lookups.h"
#include "server/handlers/test_cluster_handlers.h"

namespace qavo {
namespace {

// The KXD that a request names: -1 (every KXD) when it names none. A KXD
// beyond what an int holds is beyond every partition's last KXD.
int RequestedKxd(const yorngrpc::GetPartitionQcuofConfigRequest& request) {
  if (!request.has_kxd_id()) return -1;
  return static_cast<int>(std::min<std::uint32_t>(request.kxd_id().id(), INT_MAX));
}

// Whether the controller is removing the partition.
bool RemovalUnderWay(Controller& controller, const AllocationPartitionID& key) {
  const Result<yorngrpc::PartitionStatus> status = controller.GetPartitionStatus(key);
  return status && status->operation_state() == yorngrpc::POS_REMOVING;
}

}  // namespace

PartitionHandlers::PartitionHandlers(Storage& storage, Yorn& yorn, Controller& controller, ServerMetrics& metrics,
                                     TestClusterController& test_cluster_controller, CallerReach& callers,
                                     LoggerPtr log)
    : storage_(storage),
      yorn_(yorn),
      controller_(controller),
      metrics_(metrics),
      test_cluster_controller_(test_cluster_controller),
      callers_(callers),
      log_(std::move(log)) {}

Result<yorngrpc::CreatePartitionReply> PartitionHandlers::CreatePartition(
    const Context& ctx, const yorngrpc::CreatePartitionRequest& request) {
  if (!request.has_requirements()) return Fail(ErrProtoRequestIsNil<yorngrpc::PartitionRequirements>());
  if (!request.qcuof_server_version().empty() && !ToggleQCUoFTestRegistry.IsInUse()) {
    return Fail(Error("You must set QCUOF_TEST_REGISTRY=1 to use the flag --qcuof-server-version"));
  }
  const yorngrpc::PartitionRequirements& requirements = request.requirements();
  // A cluster's identifier names the allocation that holds the whole
  // cluster.
  AllocationID requested(requirements.allocation_id().empty() ? requirements.cluster_id()
                                                              : requirements.allocation_id());

  const Result<Caller> caller = GetUserFromContext(ctx);
  if (!caller) return Fail(caller.error());
  const Result<AllocationStates> allocations = CallerAllocations(ctx, *caller);
  if (!allocations) return Fail(allocations.error());
  logger(ctx).Info("create_partition", "user_id", caller->id.String(), "requested_allocation_id", requested.String(),
                   "requested_partition_id", requirements.id(), "user_allocation_ids",
                   SortedAllocationIDTexts(*allocations));
  if (allocations->empty()) return Fail(ErrUserHasNoAllocation(caller->id));
  // An administrator who names no allocation may be placed in any.
  if (requested.IsUnspecified() && !caller->record.IsAdmin()) {
    requested = AllocationID(caller->record.spec ? caller->record.spec->default_allocation_id() : "");
    if (!allocations->contains(requested)) return Fail(ErrAllocationNotFound(requested));
  }

  PartitionAllocationOptions options{.partition_requirements = requirements,
                                     .allowed_allocations = StringSet::FromVector(GetStringIDs(*allocations)),
                                     .disable_auto_reset = request.disable_auto_reset(),
                                     .qcuof_server_version = request.qcuof_server_version(),
                                     .relocatable = request.relocatable()};
  options.partition_requirements.set_allocation_id(requested.String());
  Result<AllocatedPartition> allocated = controller_.AllocatePartition(ctx, options);
  if (!allocated) return Fail(allocated.error());
  const AllocationPartitionID key{allocated->allocation_id, allocated->partition_id};
  logger(ctx).Info("create_partition", "allocation_id", key.allocation_id.String(), "partition_id",
                   key.partition_id.String());

  // A refused creation leaves no stored partition; a failed deletion
  // changes nothing of the answer.
  if (IsTestRunningInCluster(test_cluster_controller_, logger(ctx), allocated->cluster_id)) {
    (void)storage_.DeletePartition(key);
    return Fail(ErrClusterTestIsRunning(allocated->cluster_id));
  }
  if (auto opened = controller_.OpenPartition(key, std::move(allocated->yorn_partition), allocated->controller_options);
      !opened) {
    (void)storage_.DeletePartition(key);
    return Fail(opened.error());
  }

  metrics_.UpdateNumPartitions();
  yorngrpc::CreatePartitionReply reply;
  reply.set_partition_id(requirements.id());
  return reply;
}

Result<yorngrpc::RemovePartitionReply> PartitionHandlers::RemovePartition(
    const Context& ctx, const yorngrpc::RemovePartitionRequest& request) {
  const Result<AllocationPartitionID> key = GetAllocatedPartition(ctx, PartitionID(request.partition_id()));
  if (!key) return Fail(key.error());
  logger(ctx).Info("remove_partition", "id", key->String());

  const Result<void> closed = controller_.ClosePartition(*key, request.force());
  if (!closed) {
    // A forced removal goes on past the controller's refusal only where the
    // partition still goes: the controller has no record of it (deleted
    // below), or a removal is already under way. Answering success for a
    // removal that nothing runs would leave the partition for ever.
    const bool goes_on =
        request.force() && (Is(closed.error(), ErrEntityIsNotFound) || RemovalUnderWay(controller_, *key));
    if (!goes_on) return Fail(closed.error());
    logger(ctx).Warn("error_in_remove_partition_ignored", "partition_id", key->String(), "error",
                     StatusErrorText(closed.error()));
  }
  Result<void> recorded;
  if (!closed && Is(closed.error(), ErrEntityIsNotFound)) {
    // No removal task runs that would delete the record: marked removed, it
    // would stay for ever, its identifier taken and its QCUs counted as used.
    recorded = storage_.DeletePartition(*key);
  } else {
    recorded = storage_.UpdatePartitionReadyState(*key, yorngrpc::PS_REMOVED);
    // The removal task may already have ended and deleted the record.
    if (!recorded && closed && Is(recorded.error(), ErrEntityIsNotFound)) recorded = {};
  }
  if (!recorded) return Fail(recorded.error());

  metrics_.UpdateNumPartitions();
  return yorngrpc::RemovePartitionReply();
}

Result<yorngrpc::ResetPartitionReply> PartitionHandlers::ResetPartition(
    const Context& ctx, const yorngrpc::ResetPartitionRequest& request) {
  const Result<AllocationPartitionID> key = GetAllocatedPartition(ctx, PartitionID(request.partition_id()));
  if (!key) return Fail(key.error());
  const Result<PartitionState> stored = StoredPartition(storage_, *key);
  if (!stored) return Fail(stored.error());
  const Result<fabric::Partition> partition = ResolveStoredPartition(storage_, yorn_, *stored);
  if (!partition) return Fail(partition.error());
  // A partition that stays on its QCUs must be reachable as it is: its
  // QCUoF configuration is built, and dropped, before anything changes.
  if (!stored->relocatable && !request.relocatable()) {
    if (const auto config = GetPartitionConfig(ctx, yorn_, *partition); !config) return Fail(config.error());
  }
  if (auto reset = controller_.ResetPartition(*key, request.relocatable()); !reset) return Fail(reset.error());
  metrics_.CountPartitionReset(*key);
  return yorngrpc::ResetPartitionReply();
}

Result<yorngrpc::GetPartitionQcuofConfigReply> PartitionHandlers::GetPartitionQcuofConfig(
    const Context& ctx, const yorngrpc::GetPartitionQcuofConfigRequest& request) {
  const Result<AllocationPartitionID> key = GetAllocatedPartition(ctx, PartitionID(request.partition_id()));
  if (!key) return Fail(key.error());
  const Result<yorngrpc::PartitionStatus> status = controller_.GetPartitionStatus(*key);
  if (!status) return Fail(status.error());
  if (status->ready_state() != yorngrpc::PS_ACTIVE) return Fail(ErrPartitionIsNotActive(key->partition_id));
  Result<yorngrpc::PartitionConfig> config = controller_.GetPartitionQcuofConfig(*key, RequestedKxd(request));
  if (!config) return Fail(config.error());
  yorngrpc::GetPartitionQcuofConfigReply reply;
  *reply.mutable_qcuof_config() = std::move(*config);
  return reply;
}

Result<yorngrpc::GetPartitionStatusReply> PartitionHandlers::GetPartitionStatus(
    const Context& ctx, const yorngrpc::GetPartitionStatusRequest& request) {
  const Result<AllocationPartitionID> key = GetAllocatedPartition(ctx, PartitionID(request.partition_id()));
  if (!key) return Fail(key.error());
  logger(ctx).Debug("get_partition_status", "partition_id", key->String());
  Result<yorngrpc::PartitionStatus> status = controller_.GetPartitionStatus(*key);
  if (!status) return Fail(status.error());
  yorngrpc::GetPartitionStatusReply reply;
  *reply.mutable_status() = std::move(*status);
  return reply;
}

Result<yorngrpc::StopPartitionOperationReply> PartitionHandlers::StopPartitionOperation(
    const Context& ctx, const yorngrpc::StopPartitionOperationRequest& request) {
  const Result<AllocationPartitionID> key = GetAllocatedPartition(ctx, PartitionID(request.partition_id()));
  if (!key) return Fail(key.error());
  if (auto stopped = controller_.StopPartitionOperation(*key); !stopped) return Fail(stopped.error());
  return yorngrpc::StopPartitionOperationReply();
}

}  // namespace qavo
