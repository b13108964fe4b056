/*
 * Implements the controller client over four generated gRPC services (version, user,
 * administrator, diagnostics) that share one channel. Dial has to succeed first: it creates the
 * channel, waits until it is connected and fills stubs_. After that, a service method hands its
 * request to Call with pointers to the stub and the stub's method, and Call adds metadata,
 * deadline and error wording. Small helpers shape the result: Items takes out a list, WithoutReply
 * drops the reply, TrafficStatusOf makes a traffic status. After Close, calls fail without
 * reaching the network.
 */
#include "cli/client/simple_client.h"

#include <chrono>
#include <iterator>
#include <utility>

#include <fmt/format.h>
#include <grpcpp/create_channel.h>
#include <grpcpp/security/credentials.h>

#include "cli/client/client_tls.h"
#include "cli/client/controller_call.h"
#include "cli/client/controller_errors.h"
#include "qavoadmin.grpc.pb.h"
#include "qavodiag.grpc.pb.h"
#include "qavouser.grpc.pb.h"
#include "version.grpc.pb.h"

namespace qavo::cli {

namespace {

using yorngrpc::AdminService;
using yorngrpc::DiagService;
using yorngrpc::UserService;
using yorngrpc::VersionService;
using UserStub = UserService::StubInterface;
using AdminStub = AdminService::StubInterface;
using DiagStub = DiagService::StubInterface;

constexpr std::string_view kUnixScheme = "unix://";

// Reduces a call's result to success or failure: an error passes through with its code, a good
// reply is dropped.
template <typename Reply>
Result<void> WithoutReply(const Result<Reply>& reply) {
  if (!reply) return Fail(reply.error());
  return {};
}

// The items of the list field `field` of a reply.
template <typename Reply, typename Item>
Result<std::vector<Item>> Items(Result<Reply> reply, google::protobuf::RepeatedPtrField<Item>* (Reply::*field)()) {
  if (!reply) return Fail(reply.error());
  google::protobuf::RepeatedPtrField<Item>* items = ((*reply).*field)();
  // The reply was passed by value and ends here, so its items are moved out, not copied. An empty
  // list gives an empty vector, not an error.
  return std::vector<Item>(std::make_move_iterator(items->begin()), std::make_move_iterator(items->end()));
}

}  // namespace

// Complete only in this file, so code that creates, uses or destroys a Stubs has to be here. The
// members are pointers to the generated interfaces, so that calls through them are virtual.
struct SimpleClient::Stubs {
  std::unique_ptr<VersionService::StubInterface> version;
  std::unique_ptr<UserStub> user;
  std::unique_ptr<AdminStub> admin;
  std::unique_ptr<DiagStub> diag;
};

// metadata_ is computed from config_, not from the moved-from parameter, so config_ must be
// declared before it in the class. It is computed once and sent with every call.
SimpleClient::SimpleClient(std::string addr, SimpleClientConfig config)
    : addr_(std::move(addr)),
      config_(std::move(config)),
      metadata_(BasicAuth{config_.api_user_id, config_.api_access_key}.GetRequestMetadata(config_.is_secure)) {}

// Defined here because destroying stubs_ needs the complete type Stubs.
SimpleClient::~SimpleClient() = default;

Result<std::string> SimpleClient::DialTarget() {
  if (!addr_.starts_with(kUnixScheme)) return addr_;
  Result<UnixSocketAddress> socket = UnixSocketAddress::OfAbsolute(addr_.substr(kUnixScheme.size()));
  if (!socket) return Fail(socket.error());
  socket_.emplace(std::move(*socket));
  return socket_->GrpcAddress();
}

Result<void> SimpleClient::Dial() {
  std::shared_ptr<grpc::ChannelCredentials> credentials = grpc::InsecureChannelCredentials();
  grpc::ChannelArguments arguments;
  // The credentials come before the target, so a certificate problem is reported without any
  // attempt to connect.
  if (config_.is_secure) {
    Result<ClientTlsCredentials> tls =
        CreateClientTLSCredentials(config_.tls_certificate_dir, config_.api_user_id, config_.server_cn);
    if (!tls) return Fail(Error(fmt::format("unable to run client in the secure mode: {}", tls.error().message())));
    credentials = std::move(tls->credentials);
    // The certificate is checked against this name instead of the dialled host or socket path,
    // which it need not mention.
    arguments.SetSslTargetNameOverride(tls->server_name);
  }
  const Result<std::string> target = DialTarget();
  if (!target) {
    return Fail(
        Error(fmt::format("unable to connect to YORN/Qavo Controller at {}: {}", addr_, target.error().message())));
  }
  // Creating a channel does not connect it, so an unreachable controller shows only in the wait
  // below.
  std::shared_ptr<grpc::Channel> channel = grpc::CreateCustomChannel(*target, credentials, arguments);
  // Blocks until the connection stands or dial_timeout has passed. gRPC retries a refused
  // connection within that time, so the reason given is the passed deadline, not the refusal.
  if (!channel->WaitForConnected(std::chrono::system_clock::now() + config_.dial_timeout)) {
    return Fail(Error(fmt::format("unable to connect to YORN/Qavo Controller at {}: {}", addr_,
                                  Error::Of(kDeadlineExceeded).message())));
  }
  // Set only once the channel is connected, so that stubs_ stays null after a failed first Dial
  // and Call can tell. All four stubs share the one channel.
  stubs_ = std::make_unique<Stubs>(Stubs{VersionService::NewStub(channel), UserService::NewStub(channel),
                                         AdminService::NewStub(channel), DiagService::NewStub(channel)});
  conn_ = std::move(channel);
  return {};
}

// The stubs hold the channel, and the channel was dialled with the address from socket_, so they
// are released in that order. Call takes a null stubs_ as the sign of a closed client.
void SimpleClient::Close() {
  stubs_.reset();
  conn_.reset();
  socket_.reset();
}

// Every request in this file goes through here. `stub` picks the service in Stubs and `method` the
// call on it; both must name the same interface, so a method of another service does not compile.
// Reply is deduced from `method`, so callers need not spell it out.
template <typename Stub, typename Request, typename Reply>
Result<Reply> SimpleClient::Call(std::unique_ptr<Stub> Stubs::* stub,
                                 grpc::Status (Stub::*method)(grpc::ClientContext*, const Request&, Reply*),
                                 const Context& ctx, const Request& request) {
  // Covers a client that was never dialled as well as a closed one, as stubs_ is null in both.
  if (stubs_ == nullptr) {
    return Fail(ControllerStatusError(grpc::StatusCode::CANCELLED, "grpc: the client connection is closing"));
  }
  if (std::optional<Error> ended = ControllerCall::Ended(ctx)) return Fail(std::move(*ended));
  // A gRPC client context serves a single call, so each call gets a new one.
  ControllerCall call(ctx, metadata_);
  Reply reply;
  const grpc::Status status = ((*((*stubs_).*stub)).*method)(call.get(), request, &reply);
  // A failure that the controller reports under Unknown, say "no such user", becomes a plain error
  // with just that text. One under NotFound keeps its code and reads "rpc error: code = NotFound
  // desc = no such user".
  if (!status.ok()) return Fail(UnWrap(call.Failure(status, addr_)));
  return reply;
}

Result<std::string> SimpleClient::GetVersion(const Context& ctx) {
  Result<yorngrpc::VersionReply> reply =
      Call(&Stubs::version, &VersionService::StubInterface::GetVersion, ctx, yorngrpc::VersionRequest());
  if (!reply) {
    // UnWrap changes only errors of code Unknown, so Unimplemented arrives here as a status error
    // and can be told apart. It is taken to mean a controller too old to answer the version call.
    if (IsUnimplemented(reply.error())) return Fail(Error("unsupported server version: 1.1.x or lower"));
    return Fail(reply.error());
  }
  return std::move(*reply->mutable_version());
}

// User service.

Result<std::vector<yorngrpc::PartitionSpec>> SimpleClient::FindPartitions(const Context& ctx,
                                                                          const yorngrpc::FindPartitionsRequest& req) {
  // The accessor is passed as a member pointer, and it has to be the mutable_ one, since Items
  // moves out of the list.
  return Items(Call(&Stubs::user, &UserStub::FindPartitions, ctx, req),
               &yorngrpc::FindPartitionsReply::mutable_partition_specs);
}

Result<std::vector<yorngrpc::Partition>> SimpleClient::ListPartitions(const Context& ctx,
                                                                      const yorngrpc::ListPartitionsRequest& req) {
  return Items(Call(&Stubs::user, &UserStub::ListPartitions, ctx, req),
               &yorngrpc::ListPartitionsReply::mutable_partitions);
}

// Returns the whole reply, not a list taken from it.
Result<yorngrpc::ListQCUAttributesReply> SimpleClient::ListQCUAttributes(
    const Context& ctx, const yorngrpc::ListQCUAttributesRequest& req) {
  return Call(&Stubs::user, &UserStub::ListQCUAttributes, ctx, req);
}

Result<yorngrpc::CreatePartitionReply> SimpleClient::CreatePartition(const Context& ctx,
                                                                     const yorngrpc::CreatePartitionRequest& req) {
  return Call(&Stubs::user, &UserStub::CreatePartition, ctx, req);
}

// Builds the request from plain arguments and copies the id into it. `force` is passed on without
// a check on this side.
Result<void> SimpleClient::RemovePartition(const Context& ctx, std::string_view partition_id, bool force) {
  yorngrpc::RemovePartitionRequest request;
  request.set_partition_id(std::string(partition_id));
  request.set_force(force);
  return WithoutReply(Call(&Stubs::user, &UserStub::RemovePartition, ctx, request));
}

Result<void> SimpleClient::ResetPartition(const Context& ctx, const yorngrpc::ResetPartitionRequest& req) {
  return WithoutReply(Call(&Stubs::user, &UserStub::ResetPartition, ctx, req));
}

// There are three outcomes: an error for a failed call, nullopt for a reply without a
// configuration, else the configuration moved out of the reply.
Result<std::optional<yorngrpc::PartitionConfig>> SimpleClient::GetPartitionQcuofConfig(
    const Context& ctx, const yorngrpc::GetPartitionQcuofConfigRequest& req) {
  Result<yorngrpc::GetPartitionQcuofConfigReply> reply =
      Call(&Stubs::user, &UserStub::GetPartitionQcuofConfig, ctx, req);
  if (!reply) return Fail(reply.error());
  // Must come before mutable_qcuof_config, which would create an empty configuration in a reply
  // that has none.
  if (!reply->has_qcuof_config()) return std::nullopt;
  return std::move(*reply->mutable_qcuof_config());
}

Result<yorngrpc::GetPartitionStatusReply> SimpleClient::GetPartitionStatus(
    const Context& ctx, const yorngrpc::GetPartitionStatusRequest& req) {
  return Call(&Stubs::user, &UserStub::GetPartitionStatus, ctx, req);
}

Result<yorngrpc::StopPartitionOperationReply> SimpleClient::StopPartitionOperation(
    const Context& ctx, const yorngrpc::StopPartitionOperationRequest& req) {
  return Call(&Stubs::user, &UserStub::StopPartitionOperation, ctx, req);
}

// Uses the same request and reply types as ListAllocations, but asks the user service, not the
// administrator service.
Result<yorngrpc::ListAllocationsReply> SimpleClient::ListUserAllocations(const Context& ctx) {
  return Call(&Stubs::user, &UserStub::ListUserAllocations, ctx, yorngrpc::ListAllocationsRequest());
}

Result<yorngrpc::ChangeUserConfigReply> SimpleClient::ChangeUserConfig(const Context& ctx,
                                                                       const yorngrpc::ChangeUserConfigRequest& req) {
  return Call(&Stubs::user, &UserStub::ChangeUserConfig, ctx, req);
}

// Administrator service.

Result<void> SimpleClient::CreateAgent(const Context& ctx, const yorngrpc::CreateAgentRequest& req) {
  return WithoutReply(Call(&Stubs::admin, &AdminStub::CreateAgent, ctx, req));
}

Result<void> SimpleClient::RemoveAgent(const Context& ctx, std::string_view agent_id) {
  yorngrpc::RemoveAgentRequest request;
  request.set_agent_id(std::string(agent_id));
  return WithoutReply(Call(&Stubs::admin, &AdminStub::RemoveAgent, ctx, request));
}

Result<std::vector<yorngrpc::ListAgentsReply_Entry>> SimpleClient::ListAgents(const Context& ctx) {
  return Items(Call(&Stubs::admin, &AdminStub::ListAgents, ctx, yorngrpc::ListAgentsRequest()),
               &yorngrpc::ListAgentsReply::mutable_entries);
}

Result<yorngrpc::RenameAgentReply> SimpleClient::RenameAgent(const Context& ctx,
                                                             const yorngrpc::RenameAgentRequest& req) {
  return Call(&Stubs::admin, &AdminStub::RenameAgent, ctx, req);
}

Result<yorngrpc::CreateClusterReply> SimpleClient::CreateCluster(const Context& ctx,
                                                                 const yorngrpc::CreateClusterRequest& req) {
  return Call(&Stubs::admin, &AdminStub::CreateCluster, ctx, req);
}

Result<void> SimpleClient::RemoveCluster(const Context& ctx, std::string_view cluster_id) {
  yorngrpc::RemoveClusterRequest request;
  request.set_cluster_id(std::string(cluster_id));
  return WithoutReply(Call(&Stubs::admin, &AdminStub::RemoveCluster, ctx, request));
}

// No clusters is a success with an empty vector, so a caller that searches the list has to deal
// with a missing cluster itself.
Result<std::vector<yorngrpc::Cluster>> SimpleClient::ListClusters(const Context& ctx) {
  return Items(Call(&Stubs::admin, &AdminStub::ListClusters, ctx, yorngrpc::ListClustersRequest()),
               &yorngrpc::ListClustersReply::mutable_clusters);
}

Result<yorngrpc::RenameClusterReply> SimpleClient::RenameCluster(const Context& ctx,
                                                                 const yorngrpc::RenameClusterRequest& req) {
  return Call(&Stubs::admin, &AdminStub::RenameCluster, ctx, req);
}

Result<yorngrpc::TestClusterStartReply> SimpleClient::TestClusterStart(
    const Context& ctx, std::string_view cluster_id, const std::vector<yorngrpc::TestClusterType>& tests) {
  yorngrpc::TestClusterStartRequest request;
  request.set_cluster_id(std::string(cluster_id));
  // The tests go out in the order given, duplicates included; an empty `tests` sends an empty
  // list.
  for (const yorngrpc::TestClusterType test : tests) request.add_test_cluster_type(test);
  return Call(&Stubs::admin, &AdminStub::TestClusterStart, ctx, request);
}

// Takes no cluster id, unlike TestClusterStart: the request is empty, so the controller decides
// which test is meant. TestClusterStatus works the same way.
Result<yorngrpc::TestClusterStopReply> SimpleClient::TestClusterStop(const Context& ctx) {
  return Call(&Stubs::admin, &AdminStub::TestClusterStop, ctx, yorngrpc::TestClusterStopRequest());
}

Result<yorngrpc::TestClusterStatusReply> SimpleClient::TestClusterStatus(const Context& ctx) {
  return Call(&Stubs::admin, &AdminStub::TestClusterStatus, ctx, yorngrpc::TestClusterStatusRequest());
}

Result<yorngrpc::FindAllocationsReply> SimpleClient::FindAllocations(const Context& ctx,
                                                                     const yorngrpc::FindAllocationsRequest& req) {
  return Call(&Stubs::admin, &AdminStub::FindAllocations, ctx, req);
}

Result<void> SimpleClient::CreateAllocation(const Context& ctx, const yorngrpc::CreateAllocationRequest& req) {
  return WithoutReply(Call(&Stubs::admin, &AdminStub::CreateAllocation, ctx, req));
}

Result<void> SimpleClient::RemoveAllocation(const Context& ctx, const yorngrpc::RemoveAllocationRequest& req) {
  return WithoutReply(Call(&Stubs::admin, &AdminStub::RemoveAllocation, ctx, req));
}

Result<yorngrpc::ListAllocationsReply> SimpleClient::ListAllocations(const Context& ctx) {
  return Call(&Stubs::admin, &AdminStub::ListAllocations, ctx, yorngrpc::ListAllocationsRequest());
}

Result<yorngrpc::GetAllocationReply> SimpleClient::GetAllocation(const Context& ctx,
                                                                 const yorngrpc::GetAllocationRequest& req) {
  return Call(&Stubs::admin, &AdminStub::GetAllocation, ctx, req);
}

Result<yorngrpc::CreateUserReply> SimpleClient::CreateUser(const Context& ctx, const yorngrpc::User& user) {
  // `user` is const, so it is copied into the request and the caller's object stays as it was.
  yorngrpc::CreateUserRequest request;
  *request.mutable_user() = user;
  return Call(&Stubs::admin, &AdminStub::CreateUser, ctx, request);
}

Result<void> SimpleClient::RemoveUser(const Context& ctx, std::string_view user_id) {
  yorngrpc::RemoveUserRequest request;
  request.set_user_id(std::string(user_id));
  return WithoutReply(Call(&Stubs::admin, &AdminStub::RemoveUser, ctx, request));
}

Result<std::vector<yorngrpc::User>> SimpleClient::ListUsers(const Context& ctx) {
  return Items(Call(&Stubs::admin, &AdminStub::ListUsers, ctx, yorngrpc::ListUsersRequest()),
               &yorngrpc::ListUsersReply::mutable_users);
}

Result<yorngrpc::ChangeUserReply> SimpleClient::ChangeUser(const Context& ctx, const yorngrpc::ChangeUserRequest& req) {
  return Call(&Stubs::admin, &AdminStub::ChangeUser, ctx, req);
}

// The administrator's counterpart of ListPartitions: the item type is the same, but the caller has
// no request to narrow the list with.
Result<std::vector<yorngrpc::Partition>> SimpleClient::ListAllPartitions(const Context& ctx) {
  return Items(Call(&Stubs::admin, &AdminStub::ListAllPartitions, ctx, yorngrpc::ListAllPartitionsRequest()),
               &yorngrpc::ListAllPartitionsReply::mutable_partitions);
}

Result<yorngrpc::ListDiscoveredAgentsReply> SimpleClient::ListDiscoveredAgents(
    const Context& ctx, const yorngrpc::ListDiscoveredAgentsRequest& req) {
  return Call(&Stubs::admin, &AdminStub::ListDiscoveredAgents, ctx, req);
}

Result<yorngrpc::ListDiscoveredClustersReply> SimpleClient::ListDiscoveredClusters(
    const Context& ctx, const yorngrpc::ListDiscoveredClustersRequest& req) {
  return Call(&Stubs::admin, &AdminStub::ListDiscoveredClusters, ctx, req);
}

// Shares its request and reply types with ListQCUAttributes; what differs is the service that
// answers.
Result<yorngrpc::ListQCUAttributesReply> SimpleClient::ListAllQCUAttributes(
    const Context& ctx, const yorngrpc::ListQCUAttributesRequest& req) {
  return Call(&Stubs::admin, &AdminStub::ListAllQCUAttributes, ctx, req);
}

// Diagnostics service.

namespace {

// The traffic requests have the same two fields, so one template fills them all. Both arguments
// are string_views, so swapped ids would still compile: the allocation comes first, as in the
// methods below.
template <typename Request>
Request TrafficRequest(std::string_view allocation_id, std::string_view partition_id) {
  Request request;
  request.set_partition_id(std::string(partition_id));
  request.set_allocation_id(std::string(allocation_id));
  return request;
}

// The traffic status of a run or status reply: the reply's per-QCU list,
// empty when the reply has no status. A failure loses its status: the
// traffic commands show only its text.
template <typename Reply>
Result<fabric::TrafficStatus> TrafficStatusOf(Result<Reply> reply) {
  if (!reply) return Fail(Error(reply.error().message()));
  fabric::TrafficStatus status;
  // mutable_status creates an empty status when the reply has none, so the loop then runs zero
  // times and no check is needed.
  for (yorngrpc::TrafficQcuStatus& qcu : *reply->mutable_status()->mutable_qcus()) {
    // Each entry moves into its own shared, read-only object, so copies of the status share the
    // entries instead of duplicating them.
    status.qcus.push_back(std::make_shared<const yorngrpc::TrafficQcuStatus>(std::move(qcu)));
  }
  return status;
}

// Attach and detach requests name the QCU in a nested message. The first mutable_qcu creates it
// and the second returns the same one, so both fields end up together.
template <typename Request>
Request QcuRequest(std::string_view agent_id, std::uint32_t qcu_hw_id) {
  Request request;
  request.mutable_qcu()->set_agent_id(std::string(agent_id));
  request.mutable_qcu()->set_qcu_hw_id(qcu_hw_id);
  return request;
}

}  // namespace

// The reply itself carries the traffic status. GetTrafficStatus uses the same conversion, so a
// caller can handle both results alike.
Result<fabric::TrafficStatus> SimpleClient::RunTraffic(const Context& ctx, std::string_view allocation_id,
                                                       std::string_view partition_id) {
  return TrafficStatusOf(Call(&Stubs::diag, &DiagStub::RunTraffic, ctx,
                              TrafficRequest<yorngrpc::DiagRunTrafficRequest>(allocation_id, partition_id)));
}

Result<fabric::TrafficStatus> SimpleClient::GetTrafficStatus(const Context& ctx, std::string_view allocation_id,
                                                             std::string_view partition_id) {
  return TrafficStatusOf(Call(&Stubs::diag, &DiagStub::GetTrafficStatus, ctx,
                              TrafficRequest<yorngrpc::DiagGetTrafficStatusRequest>(allocation_id, partition_id)));
}

// The reply is dropped, so success brings no traffic status; GetTrafficStatus has to be called for
// that. Unlike in RunTraffic, a failure other than Unknown keeps its status code.
Result<void> SimpleClient::BeginTraffic(const Context& ctx, std::string_view allocation_id,
                                        std::string_view partition_id) {
  return WithoutReply(Call(&Stubs::diag, &DiagStub::BeginTraffic, ctx,
                           TrafficRequest<yorngrpc::DiagBeginTrafficRequest>(allocation_id, partition_id)));
}

Result<void> SimpleClient::StopTraffic(const Context& ctx, std::string_view allocation_id,
                                       std::string_view partition_id) {
  return WithoutReply(Call(&Stubs::diag, &DiagStub::StopTraffic, ctx,
                           TrafficRequest<yorngrpc::DiagStopTrafficRequest>(allocation_id, partition_id)));
}

// This call and the two after it send an empty request, so nothing narrows the answer, and they
// return the reply whole.
Result<yorngrpc::DiagGetQcuStatusReply> SimpleClient::GetQcuStatus(const Context& ctx) {
  return Call(&Stubs::diag, &DiagStub::GetQcuStatus, ctx, yorngrpc::DiagGetQcuStatusRequest());
}

Result<yorngrpc::DiagGetGatewayStatusReply> SimpleClient::GetGatewayStatus(const Context& ctx) {
  return Call(&Stubs::diag, &DiagStub::GetGatewayStatus, ctx, yorngrpc::DiagGetGatewayStatusRequest());
}

Result<yorngrpc::DiagGetNetInterfaceStatusReply> SimpleClient::GetNetInterfaceStatus(const Context& ctx) {
  return Call(&Stubs::diag, &DiagStub::GetNetInterfaceStatus, ctx, yorngrpc::DiagGetNetInterfaceStatusRequest());
}

// The QCU is named by agent and hardware id. A caller that knows only its cluster, domain and
// topology ids can get the two from GetQcuAgentID and GetQcuHwID.
Result<void> SimpleClient::AttachQcu(const Context& ctx, std::string_view agent_id, std::uint32_t qcu_hw_id) {
  return WithoutReply(
      Call(&Stubs::diag, &DiagStub::AttachQcu, ctx, QcuRequest<yorngrpc::DiagAttachQcuRequest>(agent_id, qcu_hw_id)));
}

Result<void> SimpleClient::DetachQcu(const Context& ctx, std::string_view agent_id, std::uint32_t qcu_hw_id) {
  return WithoutReply(
      Call(&Stubs::diag, &DiagStub::DetachQcu, ctx, QcuRequest<yorngrpc::DiagDetachQcuRequest>(agent_id, qcu_hw_id)));
}

// The OSFP calls differ only in method and reply type; the reply goes to the caller without being
// interpreted here.
Result<yorngrpc::DiagGetAgentsOSFPGraphReply> SimpleClient::GetAgentsOSFPGraph(const Context& ctx) {
  return Call(&Stubs::diag, &DiagStub::GetAgentsOSFPGraph, ctx, yorngrpc::DiagGetAgentsOSFPGraphRequest());
}

Result<yorngrpc::DiagGetAgentsOSFPDataReply> SimpleClient::GetAgentsOSFPData(const Context& ctx) {
  return Call(&Stubs::diag, &DiagStub::GetAgentsOSFPData, ctx, yorngrpc::DiagGetAgentsOSFPDataRequest());
}

Result<yorngrpc::DiagGetAgentsOSFPJSONReply> SimpleClient::GetAgentsOSFPJSON(const Context& ctx) {
  return Call(&Stubs::diag, &DiagStub::GetAgentsOSFPJSON, ctx, yorngrpc::DiagGetAgentsOSFPJSONRequest());
}

Result<yorngrpc::DiagGetQcuAttributesReply> SimpleClient::GetAgentQcuAttributes(
    const Context& ctx, const yorngrpc::DiagGetQcuAttributesRequest& req) {
  return Call(&Stubs::diag, &DiagStub::GetAgentQcuAttributes, ctx, req);
}

// Returns the reply, where AttachQcu and DetachQcu drop theirs, so what the controller reports in
// it reaches the caller.
Result<yorngrpc::DiagSetQcuAttributesReply> SimpleClient::SetAgentQcuAttributes(
    const Context& ctx, const yorngrpc::DiagSetQcuAttributesRequest& req) {
  return Call(&Stubs::diag, &DiagStub::SetAgentQcuAttributes, ctx, req);
}

}  // namespace qavo::cli
