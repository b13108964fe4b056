// The partition listings: the caller's partitions, every partition of every
// allocation, and the partitions that could be created.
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
