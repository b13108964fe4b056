// SimpleClient is the tools' one connection to the controller: it dials the
// address once (waiting up to its dial time-out, 5 s, for the connection to
// be ready), over TLS with the user's certificate in secure mode or
// plaintext otherwise, and makes every call of Client on it with the
// caller's metadata.
//
// A socket path too long for gRPC's own limit is reached through the
// socket's folder, held open for the life of the connection.
//
// Thread-safety: the calls may run from several threads at once; Dial and
// Close belong to the thread that owns the client.
#pragma once

#include <chrono>
#include <map>
#include <memory>
#include <optional>
#include <string>

#include "base/os/unix_socket_address.h"
#include "cli/client/basic_auth.h"
#include "cli/client/client.h"

namespace grpc {
class Channel;
class ClientContext;
class Status;
}  // namespace grpc

namespace qavo::cli {

struct SimpleClientConfig {
  bool is_secure = false;
  std::string tls_certificate_dir;
  // The name the controller's certificate must carry.
  std::string server_cn = "qavo-server";
  std::string api_user_id;
  std::string api_access_key;
  // How long Dial waits for the connection to be ready.
  std::chrono::nanoseconds dial_timeout = std::chrono::seconds(5);
};

class SimpleClient final : public Client {
 public:
  // `addr` is the dial address of ControllerAddress.
  SimpleClient(std::string addr, SimpleClientConfig config);
  ~SimpleClient() override;

  // Connects and makes the service stubs. Fails with "unable to run client
  // in the secure mode: ..." when the TLS files do not serve, and "unable to
  // connect to YORN/Qavo Controller at <addr>: ..." when no connection is
  // ready within the dial time-out.
  Result<void> Dial();

  void Close() override;
  std::string GetTargetAddress() const override { return addr_; }
  Result<std::string> GetVersion(const Context& ctx) override;

  Result<std::vector<yorngrpc::PartitionSpec>> FindPartitions(const Context& ctx,
                                                              const yorngrpc::FindPartitionsRequest& req) override;
  Result<std::vector<yorngrpc::Partition>> ListPartitions(const Context& ctx,
                                                          const yorngrpc::ListPartitionsRequest& req) override;
  Result<yorngrpc::ListQCUAttributesReply> ListQCUAttributes(const Context& ctx,
                                                             const yorngrpc::ListQCUAttributesRequest& req) override;
  Result<yorngrpc::CreatePartitionReply> CreatePartition(const Context& ctx,
                                                         const yorngrpc::CreatePartitionRequest& req) override;
  Result<void> RemovePartition(const Context& ctx, std::string_view partition_id, bool force) override;
  Result<void> ResetPartition(const Context& ctx, const yorngrpc::ResetPartitionRequest& req) override;
  Result<std::optional<yorngrpc::PartitionConfig>> GetPartitionQcuofConfig(
      const Context& ctx, const yorngrpc::GetPartitionQcuofConfigRequest& req) override;
  Result<yorngrpc::GetPartitionStatusReply> GetPartitionStatus(const Context& ctx,
                                                               const yorngrpc::GetPartitionStatusRequest& req) override;
  Result<yorngrpc::StopPartitionOperationReply> StopPartitionOperation(
      const Context& ctx, const yorngrpc::StopPartitionOperationRequest& req) override;
  Result<yorngrpc::ListAllocationsReply> ListUserAllocations(const Context& ctx) override;
  Result<yorngrpc::ChangeUserConfigReply> ChangeUserConfig(const Context& ctx,
                                                           const yorngrpc::ChangeUserConfigRequest& req) override;

  Result<void> CreateAgent(const Context& ctx, const yorngrpc::CreateAgentRequest& req) override;
  Result<void> RemoveAgent(const Context& ctx, std::string_view agent_id) override;
  Result<std::vector<yorngrpc::ListAgentsReply_Entry>> ListAgents(const Context& ctx) override;
  Result<yorngrpc::RenameAgentReply> RenameAgent(const Context& ctx, const yorngrpc::RenameAgentRequest& req) override;
  Result<yorngrpc::CreateClusterReply> CreateCluster(const Context& ctx,
                                                     const yorngrpc::CreateClusterRequest& req) override;
  Result<void> RemoveCluster(const Context& ctx, std::string_view cluster_id) override;
  Result<std::vector<yorngrpc::Cluster>> ListClusters(const Context& ctx) override;
  Result<yorngrpc::RenameClusterReply> RenameCluster(const Context& ctx,
                                                     const yorngrpc::RenameClusterRequest& req) override;
  Result<yorngrpc::TestClusterStartReply> TestClusterStart(
      const Context& ctx, std::string_view cluster_id, const std::vector<yorngrpc::TestClusterType>& tests) override;
  Result<yorngrpc::TestClusterStopReply> TestClusterStop(const Context& ctx) override;
  Result<yorngrpc::TestClusterStatusReply> TestClusterStatus(const Context& ctx) override;
  Result<yorngrpc::FindAllocationsReply> FindAllocations(const Context& ctx,
                                                         const yorngrpc::FindAllocationsRequest& req) override;
  Result<void> CreateAllocation(const Context& ctx, const yorngrpc::CreateAllocationRequest& req) override;
  Result<void> RemoveAllocation(const Context& ctx, const yorngrpc::RemoveAllocationRequest& req) override;
  Result<yorngrpc::ListAllocationsReply> ListAllocations(const Context& ctx) override;
  Result<yorngrpc::GetAllocationReply> GetAllocation(const Context& ctx,
                                                     const yorngrpc::GetAllocationRequest& req) override;
  Result<yorngrpc::CreateUserReply> CreateUser(const Context& ctx, const yorngrpc::User& user) override;
  Result<void> RemoveUser(const Context& ctx, std::string_view user_id) override;
  Result<std::vector<yorngrpc::User>> ListUsers(const Context& ctx) override;
  Result<yorngrpc::ChangeUserReply> ChangeUser(const Context& ctx, const yorngrpc::ChangeUserRequest& req) override;
  Result<std::vector<yorngrpc::Partition>> ListAllPartitions(const Context& ctx) override;
  Result<yorngrpc::ListDiscoveredAgentsReply> ListDiscoveredAgents(
      const Context& ctx, const yorngrpc::ListDiscoveredAgentsRequest& req) override;
  Result<yorngrpc::ListDiscoveredClustersReply> ListDiscoveredClusters(
      const Context& ctx, const yorngrpc::ListDiscoveredClustersRequest& req) override;
  Result<yorngrpc::ListQCUAttributesReply> ListAllQCUAttributes(const Context& ctx,
                                                                const yorngrpc::ListQCUAttributesRequest& req) override;

  Result<fabric::TrafficStatus> RunTraffic(const Context& ctx, std::string_view allocation_id,
                                           std::string_view partition_id) override;
  Result<fabric::TrafficStatus> GetTrafficStatus(const Context& ctx, std::string_view allocation_id,
                                                 std::string_view partition_id) override;
  Result<void> BeginTraffic(const Context& ctx, std::string_view allocation_id, std::string_view partition_id) override;
  Result<void> StopTraffic(const Context& ctx, std::string_view allocation_id, std::string_view partition_id) override;
  Result<yorngrpc::DiagGetQcuStatusReply> GetQcuStatus(const Context& ctx) override;
  Result<yorngrpc::DiagGetGatewayStatusReply> GetGatewayStatus(const Context& ctx) override;
  Result<yorngrpc::DiagGetNetInterfaceStatusReply> GetNetInterfaceStatus(const Context& ctx) override;
  Result<void> AttachQcu(const Context& ctx, std::string_view agent_id, std::uint32_t qcu_hw_id) override;
  Result<void> DetachQcu(const Context& ctx, std::string_view agent_id, std::uint32_t qcu_hw_id) override;
  Result<yorngrpc::DiagGetAgentsOSFPGraphReply> GetAgentsOSFPGraph(const Context& ctx) override;
  Result<yorngrpc::DiagGetAgentsOSFPDataReply> GetAgentsOSFPData(const Context& ctx) override;
  Result<yorngrpc::DiagGetAgentsOSFPJSONReply> GetAgentsOSFPJSON(const Context& ctx) override;
  Result<yorngrpc::DiagGetQcuAttributesReply> GetAgentQcuAttributes(
      const Context& ctx, const yorngrpc::DiagGetQcuAttributesRequest& req) override;
  Result<yorngrpc::DiagSetQcuAttributesReply> SetAgentQcuAttributes(
      const Context& ctx, const yorngrpc::DiagSetQcuAttributesRequest& req) override;

 private:
  // The stubs of the four services on the connection.
  struct Stubs;

  // Calls `method` of the stub `stub` with `request`; the reply, or the
  // call's error after UnWrap.
  template <typename Stub, typename Request, typename Reply>
  Result<Reply> Call(std::unique_ptr<Stub> Stubs::* stub,
                     grpc::Status (Stub::*method)(grpc::ClientContext*, const Request&, Reply*), const Context& ctx,
                     const Request& request);

  // The gRPC target of the dial address.
  Result<std::string> DialTarget();

  std::string addr_;
  SimpleClientConfig config_;
  // What every call tells the controller about its caller.
  std::map<std::string, std::string> metadata_;
  // The socket dialled, when the address names one.
  std::optional<UnixSocketAddress> socket_;
  std::shared_ptr<grpc::Channel> conn_;
  std::unique_ptr<Stubs> stubs_;
};

}  // namespace qavo::cli
