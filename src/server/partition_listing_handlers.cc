// The partition listings: the partitions that could be created for the
// caller, the caller's partitions, and every partition of every allocation.
// A listing reads the stored partitions once, and its work grows with the
// partitions it lists.
#include "server/partition_handlers.h"

#include <algorithm>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "model/error_builders.h"
#include "qavoadmin.pb.h"
#include "qavouser.pb.h"

namespace qavo {
namespace {

// One Partition per stored record, in partition identifier order; a record
// without QCUoF server version gets `default_version`. The records are
// moved into the listing, each once.
void ListInIdentifierOrder(AllocatedPartitionStates stored, std::string_view default_version,
                           google::protobuf::RepeatedPtrField<yorngrpc::Partition>& listed) {
  std::vector<AllocatedPartitionStates::value_type*> ordered;
  ordered.reserve(stored.size());
  for (auto& entry : stored) ordered.push_back(&entry);
  std::ranges::sort(ordered, {}, [](const AllocatedPartitionStates::value_type* entry) -> const std::string& {
    return entry->first.partition_id.String();
  });
  listed.Reserve(static_cast<int>(ordered.size()));
  for (AllocatedPartitionStates::value_type* entry : ordered) {
    auto& [key, state] = *entry;
    yorngrpc::Partition& partition = *listed.Add();
    partition.set_id(key.partition_id.String());
    if (state.Spec) *partition.mutable_spec() = std::move(*state.Spec);
    partition.set_ready_state(state.ReadyState);
    partition.set_qcuof_server_version(state.QcuofServerVersion.empty() ? std::string(default_version)
                                                                         : std::move(state.QcuofServerVersion));
  }
}

// The stored partitions of `allocations`; with `all_stored` (they are every
// stored allocation), read at once.
Result<AllocatedPartitionStates> ReadPartitionsOf(Storage& storage, const std::vector<AllocationID>& allocations,
                                                  bool all_stored) {
  if (all_stored && !allocations.empty()) return storage.ListAllPartitions();
  AllocatedPartitionStates stored;
  for (const AllocationID& allocation : allocations) {
    Result<AllocatedPartitionStates> partitions = storage.ListPartitions(allocation);
    if (!partitions) return Fail(partitions.error());
    stored.merge(std::move(*partitions));
  }
  return stored;
}

}  // namespace

Result<yorngrpc::FindPartitionsReply> PartitionHandlers::FindPartitions(
    const Context& ctx, const yorngrpc::FindPartitionsRequest& request) {
  const Result<AllocationStates> allocations = CallerAllocations(ctx);
  if (!allocations) return Fail(allocations.error());
  Result<std::vector<yorngrpc::PartitionSpec>> found =
      controller_.FindPartitions(request, StringSet::NewFromSlice(GetStringIDs(*allocations)));
  if (!found) return Fail(found.error());
  yorngrpc::FindPartitionsReply reply;
  reply.mutable_partition_specs()->Reserve(static_cast<int>(found->size()));
  for (yorngrpc::PartitionSpec& spec : *found) *reply.add_partition_specs() = std::move(spec);
  return reply;
}

Result<yorngrpc::ListPartitionsReply> PartitionHandlers::ListPartitions(
    const Context& ctx, const yorngrpc::ListPartitionsRequest& request) {
  const Result<Caller> caller = GetUserFromContext(ctx);
  if (!caller) return Fail(caller.error());
  const Result<AllocationStates> allocations = CallerAllocations(ctx, *caller);
  if (!allocations) return Fail(allocations.error());
  std::vector<AllocationID> listed;
  if (const AllocationID named(request.allocation_id()); named.IsSpecified()) {
    if (!allocations->contains(named)) return Fail(ErrAllocationNotFound(named));
    listed.push_back(named);
  } else {
    listed = GetIDs(*allocations);
  }

  // An administrator's allocations are every stored allocation.
  const bool every_allocation = caller->record.IsAdmin() && listed.size() == allocations->size();
  Result<AllocatedPartitionStates> stored = ReadPartitionsOf(storage_, listed, every_allocation);
  if (!stored) return Fail(stored.error());
  yorngrpc::ListPartitionsReply reply;
  ListInIdentifierOrder(std::move(*stored), "latest", *reply.mutable_partitions());
  return reply;
}

Result<yorngrpc::ListAllPartitionsReply> PartitionHandlers::ListAllPartitions(
    const Context&, const yorngrpc::ListAllPartitionsRequest&) {
  Result<AllocatedPartitionStates> stored = storage_.ListAllPartitions();
  if (!stored) return Fail(stored.error());
  yorngrpc::ListAllPartitionsReply reply;
  ListInIdentifierOrder(std::move(*stored), "", *reply.mutable_partitions());
  return reply;
}

}  // namespace qavo
