// PartitionHandlers serves the partition methods of the user and
// administrator services. Create, remove and reset hand the long work to
// the partition controller and answer once it is registered; the status,
// the QCUoF configuration and the stop ask the controller about the
// partition the caller names (partition_handlers.cc). The listings give the
// partitions that could be created for the caller, the caller's partitions
// and every partition of every allocation (partition_listing_handlers.cc).
// A partition is not created in a cluster in which a cluster test runs.
// The last listing of a caller's partitions is remembered (listing_memo.h).
//
// Every collaborator is the caller's and must outlive the handlers.
//
// Thread-safety: none of its own; the service lock runs its methods one at
// a time.
#pragma once

#include "base/async/context.h"
#include "base/error/error.h"
#include "clustertest/test_cluster_controller.h"
#include "controller/controller.h"
#include "logging/logger.h"
#include "rpc/admin_service_server.h"
#include "rpc/partition_listing.h"
#include "rpc/user_service_server.h"
#include "server/authorization/caller_reach.h"
#include "server/handlers/listing_memo.h"
#include "server/monitoring/server_metrics.h"
#include "server/pipeline/call_logger.h"
#include "storage/storage.h"
#include "yorn/yorn.h"

namespace qavo {

class PartitionHandlers {
 public:
  // `log` is the server's own logger.
  PartitionHandlers(Storage& storage, Yorn& yorn, Controller& controller, ServerMetrics& metrics,
                    TestClusterController& test_cluster_controller, CallerReach& callers, LoggerPtr log);

  Result<yorngrpc::CreatePartitionReply> CreatePartition(const Context& ctx,
                                                         const yorngrpc::CreatePartitionRequest& request);
  Result<yorngrpc::RemovePartitionReply> RemovePartition(const Context& ctx,
                                                         const yorngrpc::RemovePartitionRequest& request);
  Result<yorngrpc::ResetPartitionReply> ResetPartition(const Context& ctx,
                                                       const yorngrpc::ResetPartitionRequest& request);
  Result<yorngrpc::GetPartitionQcuofConfigReply> GetPartitionQcuofConfig(
      const Context& ctx, const yorngrpc::GetPartitionQcuofConfigRequest& request);
  Result<yorngrpc::GetPartitionStatusReply> GetPartitionStatus(const Context& ctx,
                                                               const yorngrpc::GetPartitionStatusRequest& request);
  Result<yorngrpc::StopPartitionOperationReply> StopPartitionOperation(
      const Context& ctx, const yorngrpc::StopPartitionOperationRequest& request);

  Result<yorngrpc::FindPartitionsReply> FindPartitions(const Context& ctx,
                                                       const yorngrpc::FindPartitionsRequest& request);
  Result<PartitionListing> ListPartitions(const Context& ctx, const yorngrpc::ListPartitionsRequest& request);
  Result<yorngrpc::ListAllPartitionsReply> ListAllPartitions(const Context& ctx,
                                                             const yorngrpc::ListAllPartitionsRequest& request);

 private:
  const Logger& logger(const Context& ctx) const { return CallLoggerOr(ctx, *log_); }

  // Shorthands of the caller's reach.
  Result<Caller> GetUserFromContext(const Context& ctx) { return callers_.GetUserFromContext(ctx); }
  Result<AllocationStates> CallerAllocations(const Context& ctx) { return callers_.CallerAllocations(ctx); }
  Result<AllocationStates> CallerAllocations(const Context& ctx, const Caller& caller) {
    return callers_.CallerAllocations(ctx, caller);
  }
  Result<AllocationPartitionID> GetAllocatedPartition(const Context& ctx, const PartitionID& id) {
    return callers_.GetAllocatedPartition(ctx, id);
  }

  Storage& storage_;
  Yorn& yorn_;
  Controller& controller_;
  ServerMetrics& metrics_;
  TestClusterController& test_cluster_controller_;
  CallerReach& callers_;
  const LoggerPtr log_;
  ListingMemo listings_;
};

}  // namespace qavo
