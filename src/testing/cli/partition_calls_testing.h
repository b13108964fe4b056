// Test helper: the client API methods that the partition commands call, by
// their full paths as the fake controller records them, a partition status
// reply, and the line with which every partition wait begins.
//
// Thread-safety: constants and a pure function.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "qavouser.pb.h"
#include "rpc/method_table.h"

namespace qavo::test {

inline constexpr auto kFindPartitions = QAVO_RPC_METHOD_PATH(UserService, FindPartitions);
inline constexpr auto kCreatePartition = QAVO_RPC_METHOD_PATH(UserService, CreatePartition);
inline constexpr auto kRemovePartition = QAVO_RPC_METHOD_PATH(UserService, RemovePartition);
inline constexpr auto kResetPartition = QAVO_RPC_METHOD_PATH(UserService, ResetPartition);
inline constexpr auto kGetPartitionStatus = QAVO_RPC_METHOD_PATH(UserService, GetPartitionStatus);
inline constexpr auto kGetPartitionQcuofConfig = QAVO_RPC_METHOD_PATH(UserService, GetPartitionQcuofConfig);
inline constexpr auto kStopPartitionOperation = QAVO_RPC_METHOD_PATH(UserService, StopPartitionOperation);
inline constexpr auto kListPartitions = QAVO_RPC_METHOD_PATH(UserService, ListPartitions);
inline constexpr auto kListAllPartitions = QAVO_RPC_METHOD_PATH(AdminService, ListAllPartitions);

inline constexpr std::string_view kPatienceLine = "Please be patient. This operation can take several seconds\n";

// A status reply of partition p1.
inline yorngrpc::GetPartitionStatusReply PartitionStatusReply(yorngrpc::PartitionOperationState operation,
                                                              yorngrpc::PartitionReadyState ready,
                                                              std::vector<std::string> errors = {}) {
  yorngrpc::GetPartitionStatusReply reply;
  yorngrpc::PartitionStatus& status = *reply.mutable_status();
  status.set_partition_id("p1");
  status.set_operation_state(operation);
  status.set_ready_state(ready);
  for (std::string& error : errors) status.add_errors(std::move(error));
  return reply;
}

}  // namespace qavo::test
