// The partition listings: the partitions that could be created for the
// caller, the caller's partitions, and every partition of every allocation.
#include <string>
#include <string_view>

#include "model/error_builders.h"
#include "qavoadmin.pb.h"
#include "qavouser.pb.h"
#include "server/listing_order.h"
#include "server/server.h"

namespace qavo {
namespace {

// One Partition per stored record; a record without QCUoF server version
// gets `default_version`.
void AppendListedPartitions(const AllocatedPartitionStates& stored, std::string_view default_version,
                            google::protobuf::RepeatedPtrField<yorngrpc::Partition>& listed) {
  listed.Reserve(listed.size() + static_cast<int>(stored.size()));
  for (const auto& [key, state] : stored) {
    yorngrpc::Partition& partition = *listed.Add();
    partition.set_id(key.partition_id.String());
    if (state.Spec) *partition.mutable_spec() = *state.Spec;
    partition.set_ready_state(state.ReadyState);
    partition.set_qcuof_server_version(state.QcuofServerVersion.empty() ? std::string(default_version)
                                                                         : state.QcuofServerVersion);
  }
}

}  // namespace

Result<yorngrpc::FindPartitionsReply> Server::FindPartitions(const Context& ctx,
                                                             const yorngrpc::FindPartitionsRequest& request) {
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

Result<yorngrpc::ListPartitionsReply> Server::ListPartitions(const Context& ctx,
                                                             const yorngrpc::ListPartitionsRequest& request) {
  const Result<AllocationStates> allocations = CallerAllocations(ctx);
  if (!allocations) return Fail(allocations.error());
  std::vector<AllocationID> listed;
  if (const AllocationID named(request.allocation_id()); named.IsSpecified()) {
    if (!allocations->contains(named)) return Fail(ErrAllocationNotFound(named));
    listed.push_back(named);
  } else {
    listed = GetIDs(*allocations);
  }

  yorngrpc::ListPartitionsReply reply;
  for (const AllocationID& allocation : listed) {
    const Result<AllocatedPartitionStates> stored = storage_.ListPartitions(allocation);
    if (!stored) return Fail(stored.error());
    AppendListedPartitions(*stored, "latest", *reply.mutable_partitions());
  }
  SortByID(*reply.mutable_partitions());
  return reply;
}

Result<yorngrpc::ListAllPartitionsReply> Server::ListAllPartitions(const Context&,
                                                                   const yorngrpc::ListAllPartitionsRequest&) {
  const Result<AllocatedPartitionStates> stored = storage_.ListAllPartitions();
  if (!stored) return Fail(stored.error());
  yorngrpc::ListAllPartitionsReply reply;
  AppendListedPartitions(*stored, "", *reply.mutable_partitions());
  SortByID(*reply.mutable_partitions());
  return reply;
}

}  // namespace qavo
