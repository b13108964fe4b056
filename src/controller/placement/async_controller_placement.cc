// Partition placement and relocation of the record table: the candidate
// search over the stored clusters with its filters in order, the choice of
// a new partition, and the move of a failed one.
#include <algorithm>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <fmt/format.h>
#include <google/protobuf/util/message_differencer.h>

#include "base/async/context.h"
#include "base/values/warnings.h"
#include "controller/allocations/allocation_containment.h"
#include "controller/placement/candidate_filters.h"
#include "controller/placement/placement_log_texts.h"
#include "controller/placement/placement_lookups.h"
#include "controller/placement/placement_reads.h"
#include "controller/placement/qcu_attributes_check.h"
#include "controller/placement/simple_partition_allocator.h"
#include "controller/records/async_controller.h"
#include "fabric/cluster/cluster.h"
#include "fabric/cluster/convert_cluster.h"
#include "fabric/partition/resolve_partition.h"
#include "logging/debug_level.h"
#include "model/error_builders.h"
#include "qavoadmin.pb.h"
#include "schema/message_text.h"

namespace qavo {
namespace {

// Whether every agent of the partition answered its inspection without an
// error.
bool AgentsReady(const fabric::Partition& partition, const AgentInspection& inspection) {
  for (const AgentID& agent : partition.GetAgentIDs()) {
    const auto status = inspection.statuses.find(agent);
    if (status == inspection.statuses.end() || !status->second.up() || !status->second.last_error().empty()) {
      return false;
    }
  }
  return true;
}

// The partition definition that resolution checks: the candidate's QCUs and
// routings with one KXD per segment.
yorngrpc::PartitionSpec ResolutionSpec(const yorngrpc::PartitionSpec& candidate) {
  yorngrpc::PartitionSpec spec;
  spec.set_allocation_id(candidate.allocation_id());
  spec.set_cluster_id(candidate.cluster_id());
  spec.set_qculink_routing_type(candidate.qculink_routing_type());
  spec.set_gw_routing_type(candidate.gw_routing_type());
  *spec.mutable_qcus() = candidate.qcus();
  spec.set_num_qculink_segments(candidate.num_qculink_segments());
  spec.set_num_kxds(candidate.num_qculink_segments());
  return spec;
}

Result<yorngrpc::QcuLinkRoutingType> QldRoutingTypeFromPartition(fabric::QcuLinkDomainRouting routing) {
  const Result<yorngrpc::QcuLinkRoutingType> type = fabric::ToProtoType(routing);
  if (!type) return Fail(Error(fmt::format("invalid qculink routing type: {}", fabric::String(routing))));
  return *type;
}

Result<yorngrpc::GatewayRoutingType> GwRoutingTypeFromPartition(fabric::GatewayRouting routing) {
  const Result<yorngrpc::GatewayRoutingType> type = fabric::ToProtoType(routing);
  if (!type) return Fail(Error(fmt::format("invalid gateway routing type: {}", fabric::String(routing))));
  return *type;
}

// The stored partitions as messages of identifier and definition.
std::vector<yorngrpc::Partition> PartitionMessages(const AllocatedPartitionStates& stored) {
  std::vector<yorngrpc::Partition> partitions;
  partitions.reserve(stored.size());
  for (const auto& [id, state] : stored) {
    yorngrpc::Partition& partition = partitions.emplace_back();
    partition.set_id(id.partition_id.String());
    if (state.spec) *partition.mutable_spec() = *state.spec;
  }
  return partitions;
}

// Whether the candidate takes the requested QCUs, in the requested order.
bool SameQcus(const yorngrpc::PartitionSpec& candidate, const yorngrpc::PartitionRequirements& requirements) {
  return std::ranges::equal(candidate.qcus(), requirements.qcus(),
                            [](const yorngrpc::PartitionQcu& a, const yorngrpc::PartitionQcu& b) {
                              return google::protobuf::util::MessageDifferencer::Equals(a, b);
                            });
}

// What creation asks of the search beyond its filters: the allocator's
// conditions, so that the first candidate passing both is the one the
// allocator would take from the full list, and the search ends there.
using FirstFit = std::function<bool(const yorngrpc::PartitionSpec&)>;

struct PlacementSearch {
  std::vector<yorngrpc::PartitionSpec> found;
  // The inspection of the cluster of the last candidate found.
  AgentInspection inspection;
};

// The candidates that pass every filter, cluster after cluster in
// identifier order; with `first_fit`, only the first that also passes it.
Result<PlacementSearch> SearchPartitions(Yorn& yorn, Storage& storage, const Logger& logger,
                                         const CandidateSearchOptions& options,
                                         const yorngrpc::FindPartitionsRequest& request,
                                         const StringSet& allowed_allocations, const FirstFit* first_fit) {
  const AllocationID requested(request.allocation_id());
  std::optional<AllocationState> allocation;
  if (requested.IsSpecified()) {
    Result<AllocationState> found = LookupAllocation(storage, requested);
    if (!found) return Fail(found.error());
    allocation = std::move(*found);
  }
  Result<ClusterStates> clusters = storage.ListClusters();
  if (!clusters) return Fail(clusters.error());
  if (clusters->empty()) return Fail(Error("no clusters configured"));

  const std::uint32_t size = request.partition_size();
  const std::uint32_t segments = request.num_qculink_segments();
  const SearchTerms terms{request, allocation ? &*allocation : nullptr, allowed_allocations, GetDebugVerbosityLevel()};
  PlacementReads reads(storage);
  PlacementSearch search;
  std::vector<yorngrpc::PartitionSpec>& found = search.found;
  for (const auto& [cluster_id, cluster_state] : SortedClusters(std::move(*clusters))) {
    if (allocation && (!allocation->spec || allocation->spec->cluster_id() != cluster_id.String())) continue;
    // One inspection serves every candidate of the cluster.
    AgentInspection inspection = yorn.InspectAgents(Context::Background());
    const yorngrpc::Cluster cluster_message = ClusterMessage(cluster_id, cluster_state);
    const Result<fabric::Cluster> cluster = fabric::ConvertToYornCluster(cluster_message, inspection.infos);
    if (!cluster) return Fail(cluster.error());
    if (size != 0 && cluster->GetSize() < static_cast<int>(size)) continue;
    const Result<fabric::QcuLinkDomainRouting> routing =
        cluster->GetQculinkRoutingType(request.qculink_routing_type(), size, segments);
    if (!routing) return Fail(routing.error());
    const Result<fabric::GatewayRouting> gw_routing = cluster->GetGwRoutingType(request.gw_routing_type(), size);
    if (!gw_routing) return Fail(gw_routing.error());

    CandidateFilters filters(terms, *cluster, cluster_id, reads, logger);
    const fabric::RequestedShape shape{size, segments};
    // Only the switched ring's subsets are many enough to be worth
    // narrowing to the domains whose candidates can pass.
    const fabric::DomainMask usable = options.prune_domains && *gw_routing == fabric::GatewayRouting::SWRING
                                          ? filters.UsableDomains()
                                          : fabric::kEveryDomain;
    if (terms.debug_level >= 3) {
      std::vector<std::string> listed;
      for (const fabric::PartitionMapping& mapping :
           cluster->ListPartitionMappings(*routing, *gw_routing, shape, usable)) {
        listed.push_back(MappingLogText(mapping));
      }
      logger.Debug3("filter_partition", "allocation", requested.String(), "requested_size", size,
                    "requested_num_qcu_link_segments", segments, "nbr_partitions", listed);
    }

    fabric::PartitionCandidates candidates = cluster->PartitionMappings(*routing, *gw_routing, shape, usable);
    while (const std::optional<fabric::PartitionCandidate> candidate = candidates.Next()) {
      Result<std::optional<yorngrpc::PartitionSpec>> spec = filters.Pass(*candidate);
      if (!spec) return Fail(spec.error());
      if (!*spec) continue;
      if (first_fit != nullptr && !(*first_fit)(**spec)) continue;
      const Result<fabric::Partition> resolved =
          fabric::ResolvePartition(cluster_message, ResolutionSpec(**spec), inspection.infos);
      if (!resolved) return Fail(resolved.error());
      if (!AgentsReady(*resolved, inspection)) {
        logger.Debug4("eliminate_partition", "reason", "agents_not_ready");
        continue;
      }
      const AttributeVerdict verdict = VerifyPartitionAttributes(Context::Background(), yorn, *resolved);
      if (verdict.error) logger.Notice("qcu_attributes_not_verified", "what", *verdict.error);
      if (!verdict.passed) {
        logger.Debug4("eliminate_partition", "reason", "qcu_attributes_not_verified");
        continue;
      }

      if (terms.debug_level >= 4) logger.Debug4("add_eligible_partition", MessageText(**spec));
      found.push_back(std::move(**spec));
      if (first_fit != nullptr) {
        search.inspection = std::move(inspection);
        break;
      }
      // The limit bounds each cluster's scan: once the list holds that many,
      // every further cluster still adds its first usable candidate.
      if (request.max_num_options() != 0 && found.size() >= request.max_num_options()) break;
    }
    // Every way out of the walk passes here, so that what it passed over
    // unexamined is logged whichever way it ended.
    for (const Warning& warning : candidates.warnings()) {
      logger.Warn("partition_candidates_left_out", "cluster_id", cluster_id.String(), "what", warning.String());
    }
    if (first_fit != nullptr && !found.empty()) return search;
  }
  logger.Debug3("find_partitions", "nbr_eligible_partitions", found.size());
  return search;
}

}  // namespace

Result<std::vector<yorngrpc::PartitionSpec>> AsyncController::FindPartitions(
    const yorngrpc::FindPartitionsRequest& request, const StringSet& allowed_allocations) {
  Result<PlacementSearch> search =
      SearchPartitions(yorn_, storage_, *logger_, search_options_, request, allowed_allocations, nullptr);
  if (!search) return Fail(search.error());
  return std::move(search->found);
}

Result<AllocatedPartition> AsyncController::AllocatePartition(const PartitionAllocationOptions& options) {
  const yorngrpc::PartitionRequirements& requirements = options.partition_requirements;
  const PartitionID partition_id(requirements.id());
  const AllocationID requested(requirements.allocation_id());

  const Result<std::vector<AllocationPartitionID>> existing_ids = storage_.GetAllocationIDsForPartition(partition_id);
  if (!existing_ids) return Fail(existing_ids.error());
  if (!existing_ids->empty()) {
    return Fail(ErrPartitionAlreadyExistsInAllocation(partition_id, existing_ids->front().allocation_id));
  }

  std::uint32_t size = requirements.size();
  if (requirements.qcus_size() > 0) {
    size = static_cast<std::uint32_t>(requirements.qcus_size());
    if (requirements.cluster_id().empty() && requirements.allocation_id().empty()) {
      return Fail(ErrPartitionRequirementsMissingAllocationID());
    }
  } else if (size == 0) {
    return Fail(ErrPartitionRequirementsMissingSize());
  }

  yorngrpc::FindPartitionsRequest search;
  search.set_qculink_routing_type(requirements.qculink_routing_type());
  search.set_gw_routing_type(requirements.gw_routing_type());
  search.set_allocation_id(requirements.allocation_id());
  search.set_num_qculink_segments(requirements.num_qculink_segments());
  search.set_partition_size(size);
  const std::string requirements_text = MessageText(requirements);
  logger_->Notice("request_new_partition", "requested_allocation_id", requested.String(), "requirements",
                  requirements_text);

  // An allocation that does not exist is reported as such before its
  // partitions are read.
  if (requested.IsSpecified()) {
    if (const Result<AllocationState> allocation = LookupAllocation(storage_, requested); !allocation) {
      return Fail(allocation.error());
    }
  }
  const Result<AllocatedPartitionStates> stored =
      requested.IsSpecified() ? storage_.ListPartitions(requested) : storage_.ListAllPartitions();
  if (!stored) return Fail(stored.error());
  const std::vector<yorngrpc::Partition> existing = PartitionMessages(*stored);
  // The search ends at the first candidate the allocator would take from
  // the full list, and its inspection serves the resolution below.
  const SimplePartitionAllocator in_use({}, existing);
  const FirstFit first_fit = [&](const yorngrpc::PartitionSpec& candidate) {
    return in_use.Fits(candidate, static_cast<int>(size), requested) &&
           (requirements.qcus_size() == 0 || SameQcus(candidate, requirements));
  };
  Result<PlacementSearch> found =
      SearchPartitions(yorn_, storage_, *logger_, search_options_, search, options.allowed_allocations, &first_fit);
  if (!found) return Fail(found.error());
  logger_->Notice("request_new_partition", "requested_allocation_id", requested.String(), "requirements",
                  requirements_text, "eligible_partitions", MessageLogTexts(found->found));
  logger_->Notice("request_new_partition", "requested_allocation_id", requested.String(),
                  "partitions_already_allocated", stored->size());

  const SimplePartitionAllocator allocator(std::move(found->found), existing);
  Result<yorngrpc::PartitionSpec> chosen = allocator.AllocatePartition(static_cast<int>(size), requested);
  if (!chosen) return Fail(chosen.error());
  chosen->set_num_kxds(requirements.num_kxds() != 0 ? requirements.num_kxds() : 1);
  chosen->set_num_replicas(requirements.num_replicas() != 0 ? requirements.num_replicas() : chosen->num_kxds());
  chosen->set_reconfigurable(requirements.reconfigurable());
  chosen->set_sync_type(requirements.sync_type());

  Result<fabric::Partition> resolved = LookupPartitionCluster(*chosen, storage_, found->inspection.infos);
  if (!resolved) return Fail(resolved.error());
  chosen->set_sync_type(fabric::ToPartitionSpecSyncType(resolved->sync_type));

  const AllocationID owner(chosen->allocation_id());
  const Result<AllocationState> allocation = LookupAllocation(storage_, owner);
  if (!allocation) return Fail(allocation.error());
  if (!ContainsPartition(*allocation, *resolved)) {
    return Fail(ErrPartitionCannotBeCreatedWithAgentsOutsidePartition(partition_id, owner));
  }

  PartitionState state;
  state.spec = *chosen;
  state.ready_state = yorngrpc::PS_PENDING;
  state.disable_auto_reset = options.disable_auto_reset;
  state.qcuof_server_version = options.qcuof_server_version;
  state.relocatable = options.relocatable;
  if (Result<void> inserted = storage_.InsertPartition({owner, partition_id}, state); !inserted) {
    return Fail(inserted.error());
  }

  resolved->ready_state = yorngrpc::PS_PENDING;
  resolved->qcuof_server_version = options.qcuof_server_version;
  AllocatedPartition allocated{partition_id, owner, ClusterID(chosen->cluster_id()), std::move(*resolved), {}};
  allocated.controller_options.configure_mode = fabric::ConfigureMode::QCUOF;
  allocated.controller_options.disable_auto_reset = options.disable_auto_reset;
  allocated.controller_options.relocatable = options.relocatable;
  return allocated;
}

Result<void> AsyncController::ReallocatePartition(const AllocationPartitionID& id) {
  Result<AsyncControllerPartition*> record = GetPartition(id);
  if (!record) return Fail(record.error());
  const fabric::Partition& current = (*record)->yorn_partition;
  if (current.qcu_link_segments.empty()) {
    return Fail(Error("invalid partition specification stored in the async controller"));
  }
  const auto size = static_cast<std::uint32_t>(current.GetQcus().size());
  const Result<yorngrpc::QcuLinkRoutingType> routing =
      QldRoutingTypeFromPartition(current.qcu_link_segments.front().routing);
  if (!routing) return Fail(routing.error());
  const Result<yorngrpc::GatewayRoutingType> gw_routing = GwRoutingTypeFromPartition(current.gateway_routing);
  if (!gw_routing) return Fail(gw_routing.error());
  const Result<AllocationState> allocation = LookupAllocation(storage_, id.allocation_id);
  if (!allocation) return Fail(allocation.error());

  yorngrpc::FindPartitionsRequest search;
  search.set_qculink_routing_type(*routing);
  search.set_gw_routing_type(*gw_routing);
  search.set_partition_size(size);
  search.set_num_qculink_segments(static_cast<std::uint32_t>(current.qcu_link_segments.size()));
  search.set_allocation_id(id.allocation_id.String());
  logger_->Notice("reallocate_new_partition", "allocation_id", id.allocation_id.String());

  StringSet allowed;
  allowed.Add(id.allocation_id.String());
  Result<std::vector<yorngrpc::PartitionSpec>> candidates = FindPartitions(search, allowed);
  if (!candidates) return Fail(candidates.error());
  const std::vector<std::string> current_text = PartitionLogText(current);
  logger_->Notice("reallocate_new_partition", "allocation_id", id.allocation_id.String(), "partition", current_text,
                  "eligible_partitions", MessageLogTexts(*candidates));
  const Result<AllocatedPartitionStates> stored = storage_.ListPartitions(id.allocation_id);
  if (!stored) return Fail(stored.error());
  logger_->Notice("reallocate_new_partition", "allocation_id", id.allocation_id.String(), "partition", current_text,
                  "partitions_already_allocated", stored->size());

  const std::uint32_t relocation = ++(*record)->relocation_count;
  const SimplePartitionAllocator allocator(std::move(*candidates), PartitionMessages(*stored));
  Result<yorngrpc::PartitionSpec> chosen =
      allocator.AllocateAlternativePartition(static_cast<int>(size), static_cast<int>(relocation), id.allocation_id);
  if (!chosen) return Fail(chosen.error());
  chosen->set_num_kxds(current.num_kxds != 0 ? current.num_kxds : 1);
  chosen->set_num_replicas(current.num_replicas != 0 ? current.num_replicas : chosen->num_kxds());
  chosen->set_reconfigurable(current.qcu_link_segments.front().reconfigurable);
  chosen->set_sync_type(fabric::ToPartitionSpecSyncType(current.sync_type));

  const AgentInspection inspection = yorn_.InspectAgents(Context::Background());
  Result<fabric::Partition> resolved = LookupPartitionCluster(*chosen, storage_, inspection.infos);
  if (!resolved) return Fail(resolved.error());
  chosen->set_sync_type(fabric::ToPartitionSpecSyncType(resolved->sync_type));
  if (!ContainsPartition(*allocation, *resolved)) {
    return Fail(ErrPartitionCannotBeCreatedWithAgentsOutsidePartition(id.partition_id, id.allocation_id));
  }

  PartitionState state;
  state.spec = *chosen;
  state.ready_state = yorngrpc::PS_PENDING;
  state.disable_auto_reset = !(*record)->auto_reset;
  state.qcuof_server_version = current.qcuof_server_version;
  state.relocatable = (*record)->relocatable;
  if (Result<void> updated = storage_.UpdatePartition(id, state); !updated) return Fail(updated.error());

  resolved->ready_state = yorngrpc::PS_PENDING;
  resolved->qcuof_server_version = current.qcuof_server_version;
  (*record)->yorn_partition = std::move(*resolved);
  return {};
}

}  // namespace qavo
