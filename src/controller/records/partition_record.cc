/*
 * Builds the client API's status message from a partition's in-memory record; it takes no lock
 * itself, so the record must not change during the call.
 */
#include "controller/records/partition_record.h"

#include <google/protobuf/util/time_util.h>

namespace qavo {

yorngrpc::PartitionStatus PartitionStatusOf(const PartitionID& partition, const AsyncControllerPartition& record) {
  yorngrpc::PartitionStatus status;
  status.set_partition_id(partition.String());
  status.set_ready_state(record.ready_state);
  status.set_operation_state(record.operation_state);
  for (const std::string& error : record.errors) status.add_errors(error);
  // Reports 10 with auto reset on and 0 with it off, while the retry count below is reported
  // either way.
  status.set_max_auto_reset_retries(record.auto_reset ? kReportedMaxAutoResetRetries : 0);
  status.set_auto_reset_retry_count(record.retries);
  // Without a recorded reset the field stays unset, which clients can tell apart from a reset at
  // the epoch.
  if (record.last_auto_reset_time) {
    const auto since_epoch = record.last_auto_reset_time->time_since_epoch();
    *status.mutable_last_auto_reset_time() = google::protobuf::util::TimeUtil::NanosecondsToTimestamp(
        std::chrono::duration_cast<std::chrono::nanoseconds>(since_epoch).count());
  }
  return status;
}

}  // namespace qavo
