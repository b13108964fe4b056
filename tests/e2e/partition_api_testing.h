// Test support for the client API's main road, with qavo-server and
// yorn-sim as processes: the server on its socket in non-secure mode (the
// caller is the user that the "user_id" metadata names; a call that names
// none is served as an administrator), started and restarted; the
// simulated machines registered as agents, clusters, allocations and users
// made through the API; a call helper per API method the tests use;
// partitions followed until their operation ends; the QCU states that the
// machines' agents report.
//
// Thread-safety: test code; one thread.
#pragma once

#include <chrono>
#include <cstdint>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include <grpcpp/client_context.h>
#include <grpcpp/create_channel.h>
#include <grpcpp/security/credentials.h>
#include <gtest/gtest.h>

#include "fleet_server_testing.h"
#include "qavoadmin.grpc.pb.h"
#include "qavouser.grpc.pb.h"
#include "yorn.grpc.pb.h"

namespace qavo::test {

// The caller of a call that names no user: an administrator.
inline constexpr std::string_view kAdministrator = "";

// A call's status and, when it succeeded, its reply.
template <typename Reply>
struct Answer {
  grpc::Status status;
  Reply reply;
};

class PartitionApiFixture : public FleetServerFixture {
 protected:
  void TearDown() override {
    server_.reset();  // killed before its folder goes
    FleetServerFixture::TearDown();
  }

  // Starts the server with `args` and connects the client API to its
  // socket. Each run logs to files of its own, so that a restart is not
  // mistaken for the run before.
  void StartController(const std::vector<std::string>& args = {"--local-sock-only"}) {
    server_args_ = args;
    server_ = StartServer(args, Setup(), "server-" + std::to_string(++runs_));
    ASSERT_NE(server_, nullptr);
    const auto channel = Insecure(SocketTarget());
    admin_ = yorngrpc::AdminService::NewStub(channel);
    user_ = yorngrpc::UserService::NewStub(channel);
  }

  // Stops the server, which must end well.
  void StopController() { ASSERT_EQ(Stop(*server_), 0); }

  // Stops the server and starts it again with the same arguments.
  void RestartController() {
    ASSERT_NO_FATAL_FAILURE(StopController());
    StartController(server_args_);
  }

  // A call's context as `user`, with a deadline well beyond any call's
  // need.
  static std::unique_ptr<grpc::ClientContext> As(std::string_view user) {
    auto context = CallContext();
    if (!user.empty()) context->AddMetadata("user_id", std::string(user));
    return context;
  }

  // Calls `method` of the administrator service as the administrator, or of
  // the user service as `user`.
  template <typename Request, typename Reply>
  Answer<Reply> Admin(grpc::Status (yorngrpc::AdminService::Stub::*method)(grpc::ClientContext*, const Request&,
                                                                           Reply*),
                      const Request& request) {
    Answer<Reply> answer;
    answer.status = ((*admin_).*method)(As(kAdministrator).get(), request, &answer.reply);
    return answer;
  }
  template <typename Request, typename Reply>
  Answer<Reply> User(std::string_view user,
                     grpc::Status (yorngrpc::UserService::Stub::*method)(grpc::ClientContext*, const Request&, Reply*),
                     const Request& request) {
    Answer<Reply> answer;
    answer.status = ((*user_).*method)(As(user).get(), request, &answer.reply);
    return answer;
  }

  // ---- Administrator calls ----

  Answer<yorngrpc::CreateAgentReply> CreateAgent(const std::string& id, std::uint32_t port, bool validate = false) {
    yorngrpc::CreateAgentRequest request;
    request.mutable_agent()->set_id(id);
    request.mutable_agent()->mutable_spec()->set_host("127.0.0.1");
    request.mutable_agent()->mutable_spec()->set_port(port);
    request.set_validate(validate);
    return Admin(&yorngrpc::AdminService::Stub::CreateAgent, request);
  }

  Answer<yorngrpc::CreateClusterReply> CreateCluster(const std::string& id, const std::vector<std::string>& agents,
                                                     std::uint32_t domains = 0) {
    yorngrpc::CreateClusterRequest request;
    request.mutable_requirements()->set_id(id);
    for (const std::string& agent : agents) request.mutable_requirements()->add_agent_ids(agent);
    request.mutable_requirements()->set_num_qculink_domains(domains);
    return Admin(&yorngrpc::AdminService::Stub::CreateCluster, request);
  }

  Answer<yorngrpc::RemoveAgentReply> RemoveAgent(const std::string& id) {
    yorngrpc::RemoveAgentRequest request;
    request.set_agent_id(id);
    return Admin(&yorngrpc::AdminService::Stub::RemoveAgent, request);
  }

  Answer<yorngrpc::RenameAgentReply> RenameAgent(const std::string& id, const std::string& new_id) {
    yorngrpc::RenameAgentRequest request;
    request.set_old_agent_id(id);
    request.set_new_agent_id(new_id);
    return Admin(&yorngrpc::AdminService::Stub::RenameAgent, request);
  }

  Answer<yorngrpc::RemoveClusterReply> RemoveCluster(const std::string& id) {
    yorngrpc::RemoveClusterRequest request;
    request.set_cluster_id(id);
    return Admin(&yorngrpc::AdminService::Stub::RemoveCluster, request);
  }

  Answer<yorngrpc::RenameClusterReply> RenameCluster(const std::string& id, const std::string& new_id) {
    yorngrpc::RenameClusterRequest request;
    request.set_old_cluster_id(id);
    request.set_new_cluster_id(new_id);
    return Admin(&yorngrpc::AdminService::Stub::RenameCluster, request);
  }

  // An allocation of `size` QCUs in `cluster`, chosen by the server.
  Answer<yorngrpc::CreateAllocationReply> CreateAllocation(const std::string& id, const std::string& cluster,
                                                           std::uint32_t size) {
    yorngrpc::CreateAllocationRequest request;
    request.mutable_requirements()->set_id(id);
    request.mutable_requirements()->set_cluster_id(cluster);
    request.mutable_requirements()->set_size(size);
    return Admin(&yorngrpc::AdminService::Stub::CreateAllocation, request);
  }

  Answer<yorngrpc::GetAllocationReply> GetAllocation(const std::string& id) {
    yorngrpc::GetAllocationRequest request;
    request.set_allocation_id(id);
    return Admin(&yorngrpc::AdminService::Stub::GetAllocation, request);
  }

  Answer<yorngrpc::RemoveAllocationReply> RemoveAllocation(const std::string& id) {
    yorngrpc::RemoveAllocationRequest request;
    request.set_allocation_id(id);
    return Admin(&yorngrpc::AdminService::Stub::RemoveAllocation, request);
  }

  // A user (not an administrator) of `allocations`, the first its default.
  Answer<yorngrpc::CreateUserReply> CreateUser(const std::string& id, const std::vector<std::string>& allocations) {
    yorngrpc::CreateUserRequest request;
    request.mutable_user()->set_id(id);
    yorngrpc::UserSpec& spec = *request.mutable_user()->mutable_spec();
    spec.set_user_role(yorngrpc::UR_USER);
    for (const std::string& allocation : allocations) spec.add_allocation_ids(allocation);
    return Admin(&yorngrpc::AdminService::Stub::CreateUser, request);
  }

  Answer<yorngrpc::ListAllPartitionsReply> ListAllPartitions() {
    return Admin(&yorngrpc::AdminService::Stub::ListAllPartitions, yorngrpc::ListAllPartitionsRequest());
  }

  // Registers every machine as an agent named after it, and the cluster c1
  // of them all in `domains` QCU-link domains (0: as the server chooses).
  void RegisterFleet(std::uint32_t domains = 0) {
    for (std::size_t i = 0; i < machine_ids_.size(); ++i) {
      const grpc::Status status = CreateAgent(machine_ids_[i], static_cast<std::uint32_t>(machine_ports_[i])).status;
      ASSERT_TRUE(status.ok()) << machine_ids_[i] << ": " << status.error_message();
    }
    const grpc::Status status = CreateCluster("c1", machine_ids_, domains).status;
    ASSERT_TRUE(status.ok()) << status.error_message();
  }

  // ---- User calls ----

  // A partition of `size` QCUs in `allocation` (none named: as the server
  // chooses).
  Answer<yorngrpc::CreatePartitionReply> CreatePartition(std::string_view user, const std::string& id,
                                                         const std::string& allocation, std::uint32_t size) {
    yorngrpc::CreatePartitionRequest request;
    request.mutable_requirements()->set_id(id);
    request.mutable_requirements()->set_allocation_id(allocation);
    request.mutable_requirements()->set_size(size);
    return User(user, &yorngrpc::UserService::Stub::CreatePartition, request);
  }

  Answer<yorngrpc::GetPartitionStatusReply> PartitionStatus(std::string_view user, const std::string& id) {
    yorngrpc::GetPartitionStatusRequest request;
    request.set_partition_id(id);
    return User(user, &yorngrpc::UserService::Stub::GetPartitionStatus, request);
  }

  // The partitions of `allocation`, or of every allocation of the caller.
  Answer<yorngrpc::ListPartitionsReply> ListPartitions(std::string_view user, const std::string& allocation = "") {
    yorngrpc::ListPartitionsRequest request;
    request.set_allocation_id(allocation);
    return User(user, &yorngrpc::UserService::Stub::ListPartitions, request);
  }

  Answer<yorngrpc::GetPartitionQcuofConfigReply> QcuofConfig(std::string_view user, const std::string& id) {
    yorngrpc::GetPartitionQcuofConfigRequest request;
    request.set_partition_id(id);
    return User(user, &yorngrpc::UserService::Stub::GetPartitionQcuofConfig, request);
  }

  Answer<yorngrpc::ResetPartitionReply> ResetPartition(std::string_view user, const std::string& id,
                                                       bool relocatable = false) {
    yorngrpc::ResetPartitionRequest request;
    request.set_partition_id(id);
    request.set_relocatable(relocatable);
    return User(user, &yorngrpc::UserService::Stub::ResetPartition, request);
  }

  Answer<yorngrpc::RemovePartitionReply> RemovePartition(std::string_view user, const std::string& id,
                                                         bool force = false) {
    yorngrpc::RemovePartitionRequest request;
    request.set_partition_id(id);
    request.set_force(force);
    return User(user, &yorngrpc::UserService::Stub::RemovePartition, request);
  }

  Answer<yorngrpc::StopPartitionOperationReply> StopPartitionOperation(std::string_view user, const std::string& id) {
    yorngrpc::StopPartitionOperationRequest request;
    request.set_partition_id(id);
    return User(user, &yorngrpc::UserService::Stub::StopPartitionOperation, request);
  }

  // ---- Following a partition ----

  // Follows the partition's operation until it ends; true when it left the
  // partition active.
  bool WaitUntilActive(std::string_view user, const std::string& partition) {
    const auto end = std::chrono::steady_clock::now() + kProgramLimit;
    yorngrpc::PartitionStatus status;
    while (std::chrono::steady_clock::now() < end) {
      const Answer<yorngrpc::GetPartitionStatusReply> asked = PartitionStatus(user, partition);
      if (!asked.status.ok()) {
        ADD_FAILURE() << asked.status.error_message();
        return false;
      }
      status = asked.reply.status();
      if (status.operation_state() == yorngrpc::POS_IDLE) return status.ready_state() == yorngrpc::PS_ACTIVE;
      if (status.operation_state() == yorngrpc::POS_FAILED) {
        ADD_FAILURE() << "the operation failed: " << status.DebugString();
        return false;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    ADD_FAILURE() << "still running: " << status.DebugString();
    return false;
  }

  // Follows a removal until the partition is gone; the status call's last
  // answer.
  grpc::Status WaitUntilGone(std::string_view user, const std::string& partition) {
    const auto end = std::chrono::steady_clock::now() + kProgramLimit;
    grpc::Status status;
    while ((status = PartitionStatus(user, partition).status).ok() && std::chrono::steady_clock::now() < end) {
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return status;
  }

  // ---- The machines' view ----

  // The configuration state of every QCU of the fleet, by
  // "machine/hardware id", as the machines' agents report it.
  std::map<std::string, yorngrpc::QCUConfigureState> QcuStates() const {
    std::map<std::string, yorngrpc::QCUConfigureState> states;
    for (std::size_t i = 0; i < machine_ids_.size(); ++i) {
      const auto channel =
          grpc::CreateChannel("127.0.0.1:" + std::to_string(machine_ports_[i]), grpc::InsecureChannelCredentials());
      yorngrpc::QCUStatusReply reply;
      const grpc::Status status = yorngrpc::QcuService::NewStub(channel)->GetQCUStatus(
          CallContext().get(), yorngrpc::QCUStatusRequest(), &reply);
      EXPECT_TRUE(status.ok()) << machine_ids_[i] << ": " << status.error_message();
      for (const yorngrpc::QCUStatus& qcu : reply.qcus()) {
        states[QcuName(machine_ids_[i], qcu.qcu_hw_id())] = qcu.status().config_state();
      }
    }
    return states;
  }

  // The QCUs, as "machine/hardware id", that the agents report ready.
  std::set<std::string> ReadyQcus() const {
    std::set<std::string> ready;
    for (const auto& [qcu, state] : QcuStates()) {
      if (state == yorngrpc::CONFIGURE_STATE_READY) ready.insert(qcu);
    }
    return ready;
  }

  // The four QCUs of each of `machines`, as "machine/hardware id".
  static std::set<std::string> QcusOf(const std::vector<std::string>& machines) {
    std::set<std::string> qcus;
    for (const std::string& machine : machines) {
      for (std::uint32_t hw_id = 0; hw_id < 4; ++hw_id) qcus.insert(QcuName(machine, hw_id));
    }
    return qcus;
  }

  // Whether every QCU of every machine (four each) is ready, or none is.
  void ExpectEveryQcuReady(bool ready) const {
    const auto states = QcuStates();
    EXPECT_EQ(states.size(), 4 * machine_ids_.size());
    for (const auto& [qcu, state] : states) {
      EXPECT_EQ(state == yorngrpc::CONFIGURE_STATE_READY, ready)
          << qcu << ": " << yorngrpc::QCUConfigureState_Name(state);
    }
  }

  // QCUs of the whole fleet, four per machine.
  std::uint32_t FleetQcus() const { return 4 * static_cast<std::uint32_t>(machine_ids_.size()); }

  std::unique_ptr<ProgramProcess> server_;
  std::unique_ptr<yorngrpc::AdminService::Stub> admin_;
  std::unique_ptr<yorngrpc::UserService::Stub> user_;

 private:
  static std::string QcuName(const std::string& machine, std::uint32_t hw_id) {
    return machine + "/" + std::to_string(hw_id);
  }

  std::vector<std::string> server_args_;
  int runs_ = 0;
};

}  // namespace qavo::test
