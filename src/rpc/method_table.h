// The methods of the client API, one line each, in the order of their
// declaration in the schema: X(service, method, request type, reply type),
// with the message types of the package yorngrpc.
//
// Everything that exists once per method (the operations of the server
// interfaces, the handlers registered with gRPC, the answers of the empty
// controller) is generated from these lists, so that each method is named
// in exactly one place.
//
// Thread-safety: macros and type aliases only.
#pragma once

namespace yorngrpc {
class ListPartitionsReply;
}  // namespace yorngrpc

namespace qavo {

class PartitionListing;

// The type an operation answers with: its reply message, but for one.
// ListPartitions gives the largest and most frequent reply, and it answers
// with a PartitionListing (rpc/partition_listing.h), which is written to
// the wire straight from the stored records instead of from a copy of them
// in the message. Every operation list, wrapper and dispatch takes the type
// from here, so that none of them can answer with another; the dispatch
// writes it with its grpc::SerializationTraits, which gRPC defines for
// messages alone, so that a served type without its own fails to compile.
template <typename Reply>
struct ServedReplyOf {
  using type = Reply;
};
template <>
struct ServedReplyOf<yorngrpc::ListPartitionsReply> {
  using type = PartitionListing;
};
template <typename Reply>
using ServedReply = typename ServedReplyOf<Reply>::type;

}  // namespace qavo

#define QAVO_USER_SERVICE_METHODS(X)                                                                    \
  X(UserService, FindPartitions, FindPartitionsRequest, FindPartitionsReply)                            \
  X(UserService, ListPartitions, ListPartitionsRequest, ListPartitionsReply)                            \
  X(UserService, ListQCUAttributes, ListQCUAttributesRequest, ListQCUAttributesReply)                   \
  X(UserService, CreatePartition, CreatePartitionRequest, CreatePartitionReply)                         \
  X(UserService, RemovePartition, RemovePartitionRequest, RemovePartitionReply)                         \
  X(UserService, ResetPartition, ResetPartitionRequest, ResetPartitionReply)                            \
  X(UserService, GetPartitionQcuofConfig, GetPartitionQcuofConfigRequest, GetPartitionQcuofConfigReply) \
  X(UserService, GetPartitionStatus, GetPartitionStatusRequest, GetPartitionStatusReply)                \
  X(UserService, StopPartitionOperation, StopPartitionOperationRequest, StopPartitionOperationReply)    \
  X(UserService, ListUserAllocations, ListAllocationsRequest, ListAllocationsReply)                     \
  X(UserService, ChangeUserConfig, ChangeUserConfigRequest, ChangeUserConfigReply)

#define QAVO_ADMIN_SERVICE_METHODS(X)                                                                 \
  X(AdminService, CreateAgent, CreateAgentRequest, CreateAgentReply)                                  \
  X(AdminService, RemoveAgent, RemoveAgentRequest, RemoveAgentReply)                                  \
  X(AdminService, ListAgents, ListAgentsRequest, ListAgentsReply)                                     \
  X(AdminService, RenameAgent, RenameAgentRequest, RenameAgentReply)                                  \
  X(AdminService, CreateCluster, CreateClusterRequest, CreateClusterReply)                            \
  X(AdminService, RemoveCluster, RemoveClusterRequest, RemoveClusterReply)                            \
  X(AdminService, ListClusters, ListClustersRequest, ListClustersReply)                               \
  X(AdminService, RenameCluster, RenameClusterRequest, RenameClusterReply)                            \
  X(AdminService, TestClusterStart, TestClusterStartRequest, TestClusterStartReply)                   \
  X(AdminService, TestClusterStop, TestClusterStopRequest, TestClusterStopReply)                      \
  X(AdminService, TestClusterStatus, TestClusterStatusRequest, TestClusterStatusReply)                \
  X(AdminService, FindAllocations, FindAllocationsRequest, FindAllocationsReply)                      \
  X(AdminService, CreateAllocation, CreateAllocationRequest, CreateAllocationReply)                   \
  X(AdminService, RemoveAllocation, RemoveAllocationRequest, RemoveAllocationReply)                   \
  X(AdminService, ListAllocations, ListAllocationsRequest, ListAllocationsReply)                      \
  X(AdminService, GetAllocation, GetAllocationRequest, GetAllocationReply)                            \
  X(AdminService, CreateUser, CreateUserRequest, CreateUserReply)                                     \
  X(AdminService, RemoveUser, RemoveUserRequest, RemoveUserReply)                                     \
  X(AdminService, ListUsers, ListUsersRequest, ListUsersReply)                                        \
  X(AdminService, ChangeUser, ChangeUserRequest, ChangeUserReply)                                     \
  X(AdminService, ListAllPartitions, ListAllPartitionsRequest, ListAllPartitionsReply)                \
  X(AdminService, ListDiscoveredAgents, ListDiscoveredAgentsRequest, ListDiscoveredAgentsReply)       \
  X(AdminService, ListDiscoveredClusters, ListDiscoveredClustersRequest, ListDiscoveredClustersReply) \
  X(AdminService, ListAllQCUAttributes, ListQCUAttributesRequest, ListQCUAttributesReply)

#define QAVO_DIAG_SERVICE_METHODS(X)                                                                      \
  X(DiagService, RunTraffic, DiagRunTrafficRequest, DiagRunTrafficReply)                                  \
  X(DiagService, BeginTraffic, DiagBeginTrafficRequest, DiagBeginTrafficReply)                            \
  X(DiagService, GetTrafficStatus, DiagGetTrafficStatusRequest, DiagGetTrafficStatusReply)                \
  X(DiagService, StopTraffic, DiagStopTrafficRequest, DiagStopTrafficReply)                               \
  X(DiagService, GetQcuStatus, DiagGetQcuStatusRequest, DiagGetQcuStatusReply)                            \
  X(DiagService, GetGatewayStatus, DiagGetGatewayStatusRequest, DiagGetGatewayStatusReply)                \
  X(DiagService, GetNetInterfaceStatus, DiagGetNetInterfaceStatusRequest, DiagGetNetInterfaceStatusReply) \
  X(DiagService, AttachQcu, DiagAttachQcuRequest, DiagAttachQcuReply)                                     \
  X(DiagService, DetachQcu, DiagDetachQcuRequest, DiagDetachQcuReply)                                     \
  X(DiagService, GetAgentsOSFPGraph, DiagGetAgentsOSFPGraphRequest, DiagGetAgentsOSFPGraphReply)          \
  X(DiagService, GetAgentsOSFPData, DiagGetAgentsOSFPDataRequest, DiagGetAgentsOSFPDataReply)             \
  X(DiagService, GetAgentsOSFPJSON, DiagGetAgentsOSFPJSONRequest, DiagGetAgentsOSFPJSONReply)             \
  X(DiagService, GetAgentQcuAttributes, DiagGetQcuAttributesRequest, DiagGetQcuAttributesReply)           \
  X(DiagService, SetAgentQcuAttributes, DiagSetQcuAttributesRequest, DiagSetQcuAttributesReply)

#define QAVO_VERSION_SERVICE_METHODS(X) X(VersionService, GetVersion, VersionRequest, VersionReply)

// The full method path of a method, "/yorngrpc.UserService/FindPartitions",
// as a string literal.
#define QAVO_RPC_METHOD_PATH(service, method) "/yorngrpc." #service "/" #method

// Declares the message types of one method, for headers that only name them.
#define QAVO_RPC_DECLARE_MESSAGES(service, method, request, reply) \
  class request;                                                   \
  class reply;

// What an operation of a method with the reply message `reply` returns.
#define QAVO_RPC_SERVED_RESULT(reply) ::qavo::Result<::qavo::ServedReply<::yorngrpc::reply>>

// The operation of one method in a server interface, and its override in an
// implementation.
#define QAVO_RPC_PURE_OPERATION(service, method, request, reply) \
  virtual QAVO_RPC_SERVED_RESULT(reply) method(const ::qavo::Context& ctx, const ::yorngrpc::request& req) = 0;
#define QAVO_RPC_OVERRIDE_OPERATION(service, method, request, reply) \
  QAVO_RPC_SERVED_RESULT(reply) method(const ::qavo::Context& ctx, const ::yorngrpc::request& req) override;
