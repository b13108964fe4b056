// Partition placement and relocation of the record table: the candidate
// search over the stored clusters with its filters in order, the choice of
// a new partition, and the move of a failed one.
#include <algorithm>
#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <fmt/format.h>
#include <google/protobuf/util/message_differencer.h>

#include "base/async/context.h"
#include "controller/allocations/allocation_containment.h"
#include "controller/placement/candidate_filters.h"
#include "controller/placement/options_listing.h"
#include "controller/placement/partition_search.h"
#include "controller/placement/placement_log_texts.h"
#include "controller/placement/placement_lookups.h"
#include "controller/placement/simple_partition_allocator.h"
#include "controller/records/async_controller.h"
#include "fabric/partition/resolve_partition.h"
#include "model/error_builders.h"
#include "qavoadmin.pb.h"
#include "schema/message_text.h"

namespace qavo {
namespace {

// Replaces the conversion's own error with one that names the routing, so that a stored value
// without a message counterpart can be recognised.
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
    // A state without a definition still gives a message, holding just the identifier, so the list
    // stays as long as the stored table.
    if (state.spec) *partition.mutable_spec() = *state.spec;
  }
  return partitions;
}

// Whether the candidate takes the requested QCUs, in the requested order.
bool SameQcus(const yorngrpc::PartitionSpec& candidate, const yorngrpc::PartitionRequirements& requirements) {
  // Lists of different length are unequal, and so are the same QCUs in another order: a request
  // for A, B does not match a candidate B, A.
  return std::ranges::equal(candidate.qcus(), requirements.qcus(),
                            [](const yorngrpc::PartitionQcu& a, const yorngrpc::PartitionQcu& b) {
                              return google::protobuf::util::MessageDifferencer::Equals(a, b);
                            });
}

}  // namespace

// Walks the candidates and hands each one that passed the filters to the listing, whose answer
// decides whether the walk goes on. The listing is limited by the request's maximum number of
// options.
Result<std::vector<yorngrpc::PartitionSpec>> AsyncController::FindPartitions(
    const Context& ctx, const yorngrpc::FindPartitionsRequest& request, const StringSet& allowed_allocations) {
  PartitionSearch search(yorn_, storage_, *logger_, search_options_, request, allowed_allocations);
  OptionsListing listing(request.max_num_options());
  const Result<std::uint64_t> walked =
      search.Walk(ctx, [&listing](PassedCandidate& candidate) { return listing.Add(candidate); });
  if (!walked) return Fail(walked.error());
  // Asked after the walk, because only then is it known whether the search was cut at its bound.
  return std::move(listing).Take(search.cut_at_bound());
}

// Works in stages: check the requirements, search for the first fitting candidate, resolve it
// against its cluster, check it against the allocation and store it as pending. Storing is the
// last step that can fail, so an error leaves nothing stored and a stored partition is returned to
// the caller.
Result<AllocatedPartition> AsyncController::AllocatePartition(const Context& ctx,
                                                              const PartitionAllocationOptions& options) {
  const yorngrpc::PartitionRequirements& requirements = options.partition_requirements;
  const PartitionID partition_id(requirements.id());
  const AllocationID requested(requirements.allocation_id());

  // A partition identifier has to be unique over all allocations, not just the requested one; the
  // error names the first allocation that holds it.
  const Result<std::vector<AllocationPartitionID>> existing_ids = storage_.GetAllocationIDsForPartition(partition_id);
  if (!existing_ids) return Fail(existing_ids.error());
  if (!existing_ids->empty()) {
    return Fail(ErrPartitionAlreadyExistsInAllocation(partition_id, existing_ids->front().allocation_id));
  }

  std::uint32_t size = requirements.size();
  // An explicit QCU list decides the size and overrides the size field: three listed QCUs with a
  // size of 8 search for 3. Such a list also needs a cluster or an allocation to refer to.
  if (requirements.qcus_size() > 0) {
    size = static_cast<std::uint32_t>(requirements.qcus_size());
    if (requirements.cluster_id().empty() && requirements.allocation_id().empty()) {
      return Fail(ErrPartitionRequirementsMissingAllocationID());
    }
  } else if (size == 0) {
    return Fail(ErrPartitionRequirementsMissingSize());
  }

  yorngrpc::FindPartitionsRequest search_request;
  search_request.set_qculink_routing_type(requirements.qculink_routing_type());
  search_request.set_gw_routing_type(requirements.gw_routing_type());
  search_request.set_allocation_id(requirements.allocation_id());
  search_request.set_num_qculink_segments(requirements.num_qculink_segments());
  search_request.set_partition_size(size);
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
  // Without a requested allocation the candidates may come from several, so the partitions of all
  // of them count as taken.
  const Result<AllocatedPartitionStates> stored =
      requested.IsSpecified() ? storage_.ListPartitions(requested) : storage_.ListAllPartitions();
  if (!stored) return Fail(stored.error());
  const std::vector<yorngrpc::Partition> existing = PartitionMessages(*stored);
  // The search ends at the first candidate the allocator would take from
  // the full list, and its inspection serves the resolution below.
  const SimplePartitionAllocator in_use({}, existing);
  // Holds at most one candidate, since the walk stops as soon as one is added.
  std::vector<yorngrpc::PartitionSpec> first_fit;
  RecordList eligible;
  PartitionSearch search(yorn_, storage_, *logger_, search_options_, search_request, options.allowed_allocations);
  const Result<std::uint64_t> walked =
      search.Walk(ctx, [&](PassedCandidate& candidate) -> Result<PartitionSearch::Then> {
        const Result<const yorngrpc::PartitionSpec*> spec = candidate.Spec();
        if (!spec) return Fail(spec.error());
        // Recorded before the fit is tested, so the log also lists candidates that turn out to be
        // taken or to have other QCUs than requested. The text is handed over as a function, which
        // leaves it to the list whether to build it.
        eligible.Add([&] { return MessageText(**spec); });
        // Two conditions must hold: the candidate fits beside the existing partitions, and, if
        // QCUs were listed, it has exactly those in that order.
        if (!in_use.Fits(**spec, static_cast<int>(size), requested) ||
            (requirements.qcus_size() != 0 && !SameQcus(**spec, requirements))) {
          return PartitionSearch::Then::kNextCandidate;
        }
        first_fit.push_back(**spec);
        return PartitionSearch::Then::kStop;
      });
  if (!walked) return Fail(walked.error());
  logger_->Notice("request_new_partition", "requested_allocation_id", requested.String(), "requirements",
                  requirements_text, "eligible_partitions", eligible.Value());
  logger_->Notice("request_new_partition", "requested_allocation_id", requested.String(),
                  "partitions_already_allocated", stored->size());

  // The choice is made by the allocator itself, over the one candidate found. When none was found,
  // the list is empty and the allocator's error is what the caller gets.
  const SimplePartitionAllocator allocator(std::move(first_fit), existing);
  Result<yorngrpc::PartitionSpec> chosen = allocator.AllocatePartition(static_cast<int>(size), requested);
  if (!chosen) return Fail(chosen.error());
  chosen->set_num_kxds(requirements.num_kxds() != 0 ? requirements.num_kxds() : 1);
  // Must follow the line above, as the default is the KXD count just set: with both fields 0 the
  // result is 1 and 1, with 4 KXDs and no replicas it is 4 and 4.
  chosen->set_num_replicas(requirements.num_replicas() != 0 ? requirements.num_replicas() : chosen->num_kxds());
  chosen->set_reconfigurable(requirements.reconfigurable());
  chosen->set_sync_type(requirements.sync_type());

  const AgentInspection* inspection = search.Inspection(ClusterID(chosen->cluster_id()));
  Result<fabric::Partition> resolved = LookupPartitionCluster(*chosen, storage_, inspection->infos);
  if (!resolved) return Fail(resolved.error());
  // The requested sync type, set above, goes into the resolution; what the resolution made of it
  // is what gets stored.
  chosen->set_sync_type(fabric::ToPartitionSpecSyncType(resolved->sync_type));

  // Taken from the chosen candidate, because the request may have left the allocation open.
  const AllocationID owner(chosen->allocation_id());
  const Result<AllocationState> allocation = LookupAllocation(storage_, owner);
  if (!allocation) return Fail(allocation.error());
  if (!ContainsPartition(*allocation, *resolved)) {
    return Fail(ErrPartitionCannotBeCreatedWithAgentsOutsidePartition(partition_id, owner));
  }

  // A caller that has gone by now gets no partition: nothing is stored.
  if (const std::optional<Error> ended = ctx.Err()) return Fail(*ended);
  PartitionState state;
  // A copy, since the chosen definition is still needed for the result below.
  state.spec = *chosen;
  state.ready_state = yorngrpc::PS_PENDING;
  state.disable_auto_reset = options.disable_auto_reset;
  state.qcuof_server_version = options.qcuof_server_version;
  state.relocatable = options.relocatable;
  if (Result<void> inserted = storage_.InsertPartition({owner, partition_id}, state); !inserted) {
    return Fail(inserted.error());
  }

  // Brings the resolved partition in line with the stored state; both fields must be set before it
  // is moved into the result.
  resolved->ready_state = yorngrpc::PS_PENDING;
  resolved->qcuof_server_version = options.qcuof_server_version;
  AllocatedPartition allocated{partition_id, owner, ClusterID(chosen->cluster_id()), std::move(*resolved), {}};
  allocated.controller_options.configure_mode = fabric::ConfigureMode::QCUOF;
  allocated.controller_options.disable_auto_reset = options.disable_auto_reset;
  allocated.controller_options.relocatable = options.relocatable;
  return allocated;
}

// Moves a partition to another place in its own allocation, keeping its size, routing and segment
// count. Repeated calls step through the fitting candidates, so that a partition which fails in
// one place is tried in the next. The stored state and the record change only at the very end.
Result<void> AsyncController::ReallocatePartition(const Context& ctx, const AllocationPartitionID& id) {
  Result<AsyncControllerPartition*> record = GetPartition(id);
  if (!record) return Fail(record.error());
  // A reference into the record, not a copy: it shows the old partition until the last assignment
  // of this method replaces it.
  const fabric::Partition& current = (*record)->yorn_partition;
  // The first segment is read below for its routing and its reconfigurable flag, which an empty
  // list could not give.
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

  yorngrpc::FindPartitionsRequest search_request;
  search_request.set_qculink_routing_type(*routing);
  search_request.set_gw_routing_type(*gw_routing);
  search_request.set_partition_size(size);
  search_request.set_num_qculink_segments(static_cast<std::uint32_t>(current.qcu_link_segments.size()));
  search_request.set_allocation_id(id.allocation_id.String());
  logger_->Notice("reallocate_new_partition", "allocation_id", id.allocation_id.String());

  StringSet allowed;
  allowed.Add(id.allocation_id.String());
  // A failure is not returned here but after the first walk and its log entry. Until then the fit
  // test works with an empty list, whose count is thrown away when the method returns the error.
  const Result<AllocatedPartitionStates> stored = storage_.ListPartitions(id.allocation_id);
  // The eligible candidate at the relocation's position is all the choice
  // needs: a first walk counts them, a second finds that one again.
  PartitionSearch search(yorn_, storage_, *logger_, search_options_, search_request, allowed);
  const SimplePartitionAllocator in_use({}, stored ? PartitionMessages(*stored) : std::vector<yorngrpc::Partition>());
  // Shared by both walks, so that they accept the same candidates; a position counted in the first
  // walk would otherwise point at a different one in the second.
  const auto fits = [&](PassedCandidate& candidate) -> Result<bool> {
    const Result<const yorngrpc::PartitionSpec*> spec = candidate.Spec();
    if (!spec) return Fail(spec.error());
    return in_use.Fits(**spec, static_cast<int>(size), id.allocation_id);
  };
  RecordList found;
  std::uint64_t eligible = 0;
  const Result<std::uint64_t> counted =
      search.Walk(ctx, [&](PassedCandidate& candidate) -> Result<PartitionSearch::Then> {
        const Result<bool> fit = fits(candidate);
        if (!fit) return Fail(fit.error());
        // The definition can be read without a check because the fit test above has already
        // obtained it. Candidates that do not fit are logged too, but not counted.
        found.Add([&] { return MessageText(**candidate.Spec()); });
        if (*fit) ++eligible;
        return PartitionSearch::Then::kNextCandidate;
      });
  if (!counted) return Fail(counted.error());
  const std::vector<std::string> current_text = PartitionLogText(current);
  logger_->Notice("reallocate_new_partition", "allocation_id", id.allocation_id.String(), "partition", current_text,
                  "eligible_partitions", found.Value());
  if (!stored) return Fail(stored.error());
  logger_->Notice("reallocate_new_partition", "allocation_id", id.allocation_id.String(), "partition", current_text,
                  "partitions_already_allocated", stored->size());

  // Raised before the choice and kept if a later step fails, so the next attempt starts from
  // another position.
  const std::uint32_t relocation = ++(*record)->relocation_count;
  std::vector<yorngrpc::PartitionSpec> picked;
  // Guards the remainder below against division by zero. With three fitting candidates, relocation
  // counts 1, 2, 3 and 4 give positions 1, 2, 0 and 1; with a single one the position is 0 and the
  // same candidate is taken again.
  if (eligible != 0) {
    const std::uint64_t position = relocation % eligible;
    std::uint64_t passed = 0;
    const Result<std::uint64_t> walked = search.Walk(
        ctx,
        [&](PassedCandidate& candidate) -> Result<PartitionSearch::Then> {
          const Result<bool> fit = fits(candidate);
          if (!fit) return Fail(fit.error());
          if (!*fit) return PartitionSearch::Then::kNextCandidate;
          // Compares before counting up and sees only fitting candidates: for position 2, the
          // first two are skipped and the third is picked.
          if (passed++ != position) return PartitionSearch::Then::kNextCandidate;
          picked.push_back(**candidate.Spec());
          return PartitionSearch::Then::kStop;
        },
        /*quiet=*/true);
    if (!walked) return Fail(walked.error());
  }
  // As in AllocatePartition, an empty list leaves the refusal to the allocator.
  const SimplePartitionAllocator allocator(std::move(picked), PartitionMessages(*stored));
  Result<yorngrpc::PartitionSpec> chosen = allocator.AllocatePartition(static_cast<int>(size), id.allocation_id);
  if (!chosen) return Fail(chosen.error());
  // These values come from the current partition, with the defaults a new one would get, so the
  // move changes the place and not the setup.
  chosen->set_num_kxds(current.num_kxds != 0 ? current.num_kxds : 1);
  chosen->set_num_replicas(current.num_replicas != 0 ? current.num_replicas : chosen->num_kxds());
  chosen->set_reconfigurable(current.qcu_link_segments.front().reconfigurable);
  chosen->set_sync_type(fabric::ToPartitionSpecSyncType(current.sync_type));

  // Asks the agents again after the walks. The call returns no error of its own, so the context is
  // checked right behind it, before anything is resolved from an inspection that may have been
  // broken off.
  const AgentInspection inspection = yorn_.InspectAgents(ctx);
  if (const std::optional<Error> ended = ctx.Err()) return Fail(*ended);
  Result<fabric::Partition> resolved = LookupPartitionCluster(*chosen, storage_, inspection.infos);
  if (!resolved) return Fail(resolved.error());
  chosen->set_sync_type(fabric::ToPartitionSpecSyncType(resolved->sync_type));
  // The allocation was read before the search; a candidate that resolves to agents outside it is
  // refused and the old placement stays.
  if (!ContainsPartition(*allocation, *resolved)) {
    return Fail(ErrPartitionCannotBeCreatedWithAgentsOutsidePartition(id.partition_id, id.allocation_id));
  }

  PartitionState state;
  state.spec = *chosen;
  state.ready_state = yorngrpc::PS_PENDING;
  // The record keeps the opposite flag, hence the negation.
  state.disable_auto_reset = !(*record)->auto_reset;
  state.qcuof_server_version = current.qcuof_server_version;
  state.relocatable = (*record)->relocatable;
  // The store is updated first, so that when it fails, the record still describes the old
  // partition.
  if (Result<void> updated = storage_.UpdatePartition(id, state); !updated) return Fail(updated.error());

  resolved->ready_state = yorngrpc::PS_PENDING;
  // Has to be copied before the next statement, which overwrites the partition that this reference
  // points to.
  resolved->qcuof_server_version = current.qcuof_server_version;
  (*record)->yorn_partition = std::move(*resolved);
  return {};
}

}  // namespace qavo
