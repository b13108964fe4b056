// Client is the operation list through which the commands of the tools use
// the controller: one operation per method of the client API, each called
// under the run's call context, and the version query. An operation that
// fails returns the call's error after UnWrap (see controller_errors.h):
// the controller's own failures as their bare message, transport failures
// as status errors.
//
// Operations whose reply is a list return the list; those whose reply is
// empty return nothing; a reply that arrives empty gives an empty list or
// no message.
//
// Thread-safety: an implementation may be called from two threads at once
// (a command's main task and its signal task share the connection).
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/async/context.h"
#include "base/error/error.h"
#include "fabric/traffic/traffic_status.h"

namespace yorngrpc {
// Declaring the messages here keeps the generated protobuf headers out of every file that includes
// this one. Code that calls an operation or implements it has to include the matching generated
// header itself, because a Result or a vector of a message needs the complete type once it is
// used.
class Agent;
class ChangeUserConfigReply;
class ChangeUserConfigRequest;
class ChangeUserReply;
class ChangeUserRequest;
class Cluster;
class CreateAgentRequest;
class CreateAllocationRequest;
class CreateClusterReply;
class CreateClusterRequest;
class CreatePartitionReply;
class CreatePartitionRequest;
class CreateUserReply;
class DiagGetAgentsOSFPDataReply;
class DiagGetAgentsOSFPGraphReply;
class DiagGetAgentsOSFPJSONReply;
class DiagGetGatewayStatusReply;
class DiagGetNetInterfaceStatusReply;
class DiagGetQcuAttributesReply;
class DiagGetQcuAttributesRequest;
class DiagGetQcuStatusReply;
class DiagSetQcuAttributesReply;
class DiagSetQcuAttributesRequest;
class FindAllocationsReply;
class FindAllocationsRequest;
class FindPartitionsRequest;
class GetAllocationReply;
class GetAllocationRequest;
class GetPartitionQcuofConfigRequest;
class GetPartitionStatusReply;
class GetPartitionStatusRequest;
// This is the message Entry nested in ListAgentsReply. Protobuf generates nested messages as
// classes at namespace level, joined by an underscore, and only that form can be declared ahead.
class ListAgentsReply_Entry;
class ListAllocationsReply;
class ListDiscoveredAgentsReply;
class ListDiscoveredAgentsRequest;
class ListDiscoveredClustersReply;
class ListDiscoveredClustersRequest;
class ListPartitionsRequest;
class ListQCUAttributesReply;
class ListQCUAttributesRequest;
class Partition;
class PartitionConfig;
class PartitionSpec;
class RemoveAllocationRequest;
class RenameAgentReply;
class RenameAgentRequest;
class RenameClusterReply;
class RenameClusterRequest;
class ResetPartitionRequest;
class StopPartitionOperationReply;
class StopPartitionOperationRequest;
class TestClusterStartReply;
class TestClusterStatusReply;
class TestClusterStopReply;
class User;
// An enum can be declared ahead only with its underlying type, and that type must agree with the
// one in the generated header.
enum TestClusterType : int;
}  // namespace yorngrpc

namespace qavo::cli {

// All operations are pure virtual, so an implementation has to supply each of them, and adding one
// here means extending every implementation.
class Client {
 public:
  // Virtual because a client is owned and destroyed through ClientPtr, which knows only this base
  // class.
  virtual ~Client() = default;

  // Closes the connection; later calls fail. Closing twice does nothing.
  virtual void Close() = 0;
  // The address dialled: "unix://" and an absolute socket path, or
  // host:port.
  virtual std::string GetTargetAddress() const = 0;
  // The controller's version text.
  virtual Result<std::string> GetVersion(const Context& ctx) = 0;

  // User service.
  virtual Result<std::vector<yorngrpc::PartitionSpec>> FindPartitions(const Context& ctx,
                                                                      const yorngrpc::FindPartitionsRequest& req) = 0;
  // Answers for what the request describes; ListAllPartitions is the administrator's counterpart
  // and takes no request.
  virtual Result<std::vector<yorngrpc::Partition>> ListPartitions(const Context& ctx,
                                                                  const yorngrpc::ListPartitionsRequest& req) = 0;
  virtual Result<yorngrpc::ListQCUAttributesReply> ListQCUAttributes(const Context& ctx,
                                                                     const yorngrpc::ListQCUAttributesRequest& req) = 0;
  virtual Result<yorngrpc::CreatePartitionReply> CreatePartition(const Context& ctx,
                                                                 const yorngrpc::CreatePartitionRequest& req) = 0;
  // The id and the flag come as plain values, so building the request message is left to the
  // implementation. The same holds for the other operations that take ids instead of a request.
  virtual Result<void> RemovePartition(const Context& ctx, std::string_view partition_id, bool force) = 0;
  virtual Result<void> ResetPartition(const Context& ctx, const yorngrpc::ResetPartitionRequest& req) = 0;
  // There are three outcomes to tell apart: an error, a success without a configuration, and a
  // success with one. A caller must test the Result first and then the optional inside it.
  virtual Result<std::optional<yorngrpc::PartitionConfig>> GetPartitionQcuofConfig(
      const Context& ctx, const yorngrpc::GetPartitionQcuofConfigRequest& req) = 0;
  virtual Result<yorngrpc::GetPartitionStatusReply> GetPartitionStatus(
      const Context& ctx, const yorngrpc::GetPartitionStatusRequest& req) = 0;
  virtual Result<yorngrpc::StopPartitionOperationReply> StopPartitionOperation(
      const Context& ctx, const yorngrpc::StopPartitionOperationRequest& req) = 0;
  // The reply has the same type as that of ListAllocations, although the two belong to different
  // services. The user tool must use this one.
  virtual Result<yorngrpc::ListAllocationsReply> ListUserAllocations(const Context& ctx) = 0;
  virtual Result<yorngrpc::ChangeUserConfigReply> ChangeUserConfig(const Context& ctx,
                                                                   const yorngrpc::ChangeUserConfigRequest& req) = 0;

  // Administrator service.
  virtual Result<void> CreateAgent(const Context& ctx, const yorngrpc::CreateAgentRequest& req) = 0;
  virtual Result<void> RemoveAgent(const Context& ctx, std::string_view agent_id) = 0;
  // The list holds entries, not agents, and an entry may come without its agent. Check has_agent()
  // before relying on the agent's fields, as the lookup by id does.
  virtual Result<std::vector<yorngrpc::ListAgentsReply_Entry>> ListAgents(const Context& ctx) = 0;
  virtual Result<yorngrpc::RenameAgentReply> RenameAgent(const Context& ctx,
                                                         const yorngrpc::RenameAgentRequest& req) = 0;
  virtual Result<yorngrpc::CreateClusterReply> CreateCluster(const Context& ctx,
                                                             const yorngrpc::CreateClusterRequest& req) = 0;
  virtual Result<void> RemoveCluster(const Context& ctx, std::string_view cluster_id) = 0;
  // No operation here fetches a single cluster by its id; GetClusterByID gets one by searching
  // this list, so each such lookup costs a full listing.
  virtual Result<std::vector<yorngrpc::Cluster>> ListClusters(const Context& ctx) = 0;
  virtual Result<yorngrpc::RenameClusterReply> RenameCluster(const Context& ctx,
                                                             const yorngrpc::RenameClusterRequest& req) = 0;
  // The cluster is named only here. Stopping the test and asking for its status take no id, so a
  // caller cannot direct them at a particular cluster.
  virtual Result<yorngrpc::TestClusterStartReply> TestClusterStart(
      const Context& ctx, std::string_view cluster_id, const std::vector<yorngrpc::TestClusterType>& tests) = 0;
  virtual Result<yorngrpc::TestClusterStopReply> TestClusterStop(const Context& ctx) = 0;
  virtual Result<yorngrpc::TestClusterStatusReply> TestClusterStatus(const Context& ctx) = 0;
  // Finding no option is not a failure of the call: the reply is then merely empty, and the
  // command has to turn that into its own message. Choosing an option by number calls this first
  // and then CreateAllocation with the agents of that option.
  virtual Result<yorngrpc::FindAllocationsReply> FindAllocations(const Context& ctx,
                                                                 const yorngrpc::FindAllocationsRequest& req) = 0;
  // The request carries either an allocation, with its agents named, or requirements, with a
  // wanted size. Success returns nothing, so the agents picked for a size have to be looked up
  // afterwards.
  virtual Result<void> CreateAllocation(const Context& ctx, const yorngrpc::CreateAllocationRequest& req) = 0;
  virtual Result<void> RemoveAllocation(const Context& ctx, const yorngrpc::RemoveAllocationRequest& req) = 0;
  virtual Result<yorngrpc::ListAllocationsReply> ListAllocations(const Context& ctx) = 0;
  virtual Result<yorngrpc::GetAllocationReply> GetAllocation(const Context& ctx,
                                                             const yorngrpc::GetAllocationRequest& req) = 0;
  // Takes the user message itself, not a request that wraps it, unlike ChangeUser.
  virtual Result<yorngrpc::CreateUserReply> CreateUser(const Context& ctx, const yorngrpc::User& user) = 0;
  virtual Result<void> RemoveUser(const Context& ctx, std::string_view user_id) = 0;
  virtual Result<std::vector<yorngrpc::User>> ListUsers(const Context& ctx) = 0;
  virtual Result<yorngrpc::ChangeUserReply> ChangeUser(const Context& ctx, const yorngrpc::ChangeUserRequest& req) = 0;
  // Returns the same type as ListPartitions, so both lists can be handled by the same code.
  virtual Result<std::vector<yorngrpc::Partition>> ListAllPartitions(const Context& ctx) = 0;
  virtual Result<yorngrpc::ListDiscoveredAgentsReply> ListDiscoveredAgents(
      const Context& ctx, const yorngrpc::ListDiscoveredAgentsRequest& req) = 0;
  virtual Result<yorngrpc::ListDiscoveredClustersReply> ListDiscoveredClusters(
      const Context& ctx, const yorngrpc::ListDiscoveredClustersRequest& req) = 0;
  // Shares its request and reply types with ListQCUAttributes of the user service, so the compiler
  // will not notice if one is called in place of the other.
  virtual Result<yorngrpc::ListQCUAttributesReply> ListAllQCUAttributes(
      const Context& ctx, const yorngrpc::ListQCUAttributesRequest& req) = 0;

  // Diagnostics service. The two traffic queries fail with a plain error of
  // UnWrap's text, so that any code but Unknown keeps its transport text.
  virtual Result<fabric::TrafficStatus> RunTraffic(const Context& ctx, std::string_view allocation_id,
                                                   std::string_view partition_id) = 0;
  // All four traffic operations take the allocation before the partition. Both are string views,
  // so swapped arguments still compile.
  virtual Result<fabric::TrafficStatus> GetTrafficStatus(const Context& ctx, std::string_view allocation_id,
                                                         std::string_view partition_id) = 0;
  // Success yields no TrafficStatus; only RunTraffic and GetTrafficStatus return one.
  virtual Result<void> BeginTraffic(const Context& ctx, std::string_view allocation_id,
                                    std::string_view partition_id) = 0;
  virtual Result<void> StopTraffic(const Context& ctx, std::string_view allocation_id,
                                   std::string_view partition_id) = 0;
  virtual Result<yorngrpc::DiagGetQcuStatusReply> GetQcuStatus(const Context& ctx) = 0;
  virtual Result<yorngrpc::DiagGetGatewayStatusReply> GetGatewayStatus(const Context& ctx) = 0;
  virtual Result<yorngrpc::DiagGetNetInterfaceStatusReply> GetNetInterfaceStatus(const Context& ctx) = 0;
  // The QCU is addressed by its agent and its hardware id, not by its topology id. A command that
  // knows only the cluster, domain and topology ids gets the two values from GetQcuAgentID and
  // GetQcuHwID.
  virtual Result<void> AttachQcu(const Context& ctx, std::string_view agent_id, std::uint32_t qcu_hw_id) = 0;
  // Takes the same pair of values as AttachQcu, with the same meaning of the hardware id.
  virtual Result<void> DetachQcu(const Context& ctx, std::string_view agent_id, std::uint32_t qcu_hw_id) = 0;
  virtual Result<yorngrpc::DiagGetAgentsOSFPGraphReply> GetAgentsOSFPGraph(const Context& ctx) = 0;
  virtual Result<yorngrpc::DiagGetAgentsOSFPDataReply> GetAgentsOSFPData(const Context& ctx) = 0;
  virtual Result<yorngrpc::DiagGetAgentsOSFPJSONReply> GetAgentsOSFPJSON(const Context& ctx) = 0;
  // Reads through the diagnostics service, with messages distinct from those of ListQCUAttributes.
  virtual Result<yorngrpc::DiagGetQcuAttributesReply> GetAgentQcuAttributes(
      const Context& ctx, const yorngrpc::DiagGetQcuAttributesRequest& req) = 0;
  virtual Result<yorngrpc::DiagSetQcuAttributesReply> SetAgentQcuAttributes(
      const Context& ctx, const yorngrpc::DiagSetQcuAttributesRequest& req) = 0;
};

using ClientPtr = std::unique_ptr<Client>;

}  // namespace qavo::cli
