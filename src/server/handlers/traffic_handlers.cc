// The diagnostics handlers of QCU-link traffic on a partition: run (begin,
// follow to the end, stop), begin and status. The partition is named by
// its allocation and identifier, whoever calls and whatever its state; the
// traffic operations run on the shared fabric core under the service lock,
// so a run keeps every other call waiting until it ends. Errors come back
// unchanged. (The stop is with the other diagnostics, diag_handlers.cc.)
#include "server/handlers/diag_handlers.h"

#include <utility>

#include "clustertest/traffic/qcu_link_traffic.h"
#include "qavodiag.pb.h"
#include "server/handlers/stored_lookups.h"
#include "yorn.pb.h"

namespace qavo {
namespace {

// The status as the client API sends it; a QCU without a record is sent as
// an empty one, which reads as state undefined.
yorngrpc::DiagTrafficStatus ToDiagTrafficStatus(const fabric::TrafficStatus& status) {
  yorngrpc::DiagTrafficStatus sent;
  for (const auto& record : status.qcus) {
    yorngrpc::TrafficQcuStatus& qcu = *sent.add_qcus();
    if (record != nullptr) qcu = *record;
  }
  return sent;
}

}  // namespace

Result<yorngrpc::DiagRunTrafficReply> DiagHandlers::RunTraffic(const Context& ctx,
                                                               const yorngrpc::DiagRunTrafficRequest& request) {
  const Result<fabric::Partition> partition =
      LookupPartition(storage_, yorn_, {AllocationID(request.allocation_id()), PartitionID(request.partition_id())});
  if (!partition) return Fail(partition.error());
  const TrafficRunOutcome run = qavo::RunTraffic(ctx, logger(ctx), yorn_, *partition, traffic_timings_);
  if (run.err) return Fail(*run.err);
  yorngrpc::DiagRunTrafficReply reply;
  *reply.mutable_status() = ToDiagTrafficStatus(run.status);
  return reply;
}

Result<yorngrpc::DiagBeginTrafficReply> DiagHandlers::BeginTraffic(const Context& ctx,
                                                                   const yorngrpc::DiagBeginTrafficRequest& request) {
  const Result<fabric::Partition> partition =
      LookupPartition(storage_, yorn_, {AllocationID(request.allocation_id()), PartitionID(request.partition_id())});
  if (!partition) return Fail(partition.error());
  if (Result<void> begun = qavo::BeginTraffic(ctx, yorn_, *partition); !begun) return Fail(begun.error());
  return yorngrpc::DiagBeginTrafficReply();
}

Result<yorngrpc::DiagGetTrafficStatusReply> DiagHandlers::GetTrafficStatus(
    const Context& ctx, const yorngrpc::DiagGetTrafficStatusRequest& request) {
  const Result<fabric::Partition> partition =
      LookupPartition(storage_, yorn_, {AllocationID(request.allocation_id()), PartitionID(request.partition_id())});
  if (!partition) return Fail(partition.error());
  Result<fabric::TrafficStatus> status = qavo::GetTrafficStatus(ctx, yorn_, *partition);
  if (!status) return Fail(status.error());
  yorngrpc::DiagGetTrafficStatusReply reply;
  *reply.mutable_status() = ToDiagTrafficStatus(*status);
  return reply;
}

}  // namespace qavo
