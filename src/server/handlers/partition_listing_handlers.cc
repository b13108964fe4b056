// The partition listings: the partitions that could be created for the
// caller, the caller's partitions, and every partition of every allocation.
// A listing reads the stored partitions once, and its work grows with the
// partitions it lists. The caller's partitions are answered with the stored
// records themselves, written to the wire from the store's snapshot, or,
// when the store and the caller's allocations are as they were for the
// last such listing, with the bytes that listing was written to; the other
// listings copy each record once, straight into the reply.
#include "server/handlers/partition_handlers.h"

#include <algorithm>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "model/error_builders.h"
#include "qavoadmin.pb.h"
#include "qavouser.pb.h"

namespace qavo {
namespace {

// The QCUoF server version listed for a caller's partition stored without.
constexpr char kListedDefaultVersion[] = "latest";

// Fills `listed` from the stored record `state` of the partition `id`, which
// it takes. A record without QCUoF server version gets `default_version`.
void FillListedPartition(const PartitionID& id, PartitionState&& state, std::string_view default_version,
                         yorngrpc::Partition& listed) {
  listed.set_id(id.String());
  if (state.spec) *listed.mutable_spec() = std::move(*state.spec);
  listed.set_ready_state(state.ready_state);
  if (state.qcuof_server_version.empty()) {
    listed.set_qcuof_server_version(std::string(default_version));
  } else {
    listed.set_qcuof_server_version(std::move(state.qcuof_server_version));
  }
}

// One Partition per stored record, in partition identifier order. The
// records are moved into the listing, each once.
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
    FillListedPartition(entry->first.partition_id, std::move(entry->second), default_version, *listed.Add());
  }
}

}  // namespace

Result<yorngrpc::FindPartitionsReply> PartitionHandlers::FindPartitions(
    const Context& ctx, const yorngrpc::FindPartitionsRequest& request) {
  const Result<AllocationStates> allocations = CallerAllocations(ctx);
  if (!allocations) return Fail(allocations.error());
  Result<std::vector<yorngrpc::PartitionSpec>> found =
      controller_.FindPartitions(ctx, request, StringSet::FromVector(GetStringIDs(*allocations)));
  if (!found) return Fail(found.error());
  yorngrpc::FindPartitionsReply reply;
  reply.mutable_partition_specs()->Reserve(static_cast<int>(found->size()));
  for (yorngrpc::PartitionSpec& spec : *found) *reply.add_partition_specs() = std::move(spec);
  return reply;
}

Result<PartitionListing> PartitionHandlers::ListPartitions(const Context& ctx,
                                                           const yorngrpc::ListPartitionsRequest& request) {
  const Result<Caller> caller = GetUserFromContext(ctx);
  if (!caller) return Fail(caller.error());
  const Result<AllocationStates> allocations = CallerAllocations(ctx, *caller);
  if (!allocations) return Fail(allocations.error());
  ListingKey key{.revision = storage_.Revision(), .allocations = {}, .default_version = kListedDefaultVersion};
  if (const AllocationID named(request.allocation_id()); named.IsSpecified()) {
    if (!allocations->contains(named)) return Fail(ErrAllocationNotFound(named));
    key.allocations.push_back(named);
  } else {
    key.allocations = GetIDs(*allocations);
    std::ranges::sort(key.allocations);
  }
  if (std::shared_ptr<ListingBytes> written = listings_.Written(key)) {
    return PartitionListing::Reusing(std::move(written));
  }

  Result<StoredPartitionRecords> read = storage_.ReadPartitionsOf(key.allocations);
  if (!read) return Fail(read.error());
  key.revision = read->revision;
  return PartitionListing(std::move(read->snapshot), std::move(read->records), kListedDefaultVersion,
                          listings_.PlaceFor(std::move(key)));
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
