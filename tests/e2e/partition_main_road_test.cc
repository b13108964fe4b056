// The main road through the client API, with qavo-server and yorn-sim as
// processes: an administrator registers the simulated machines, makes a
// cluster and an allocation; a partition is created and followed until it
// is active on the machines, its QCUoF configuration is fetched, the server
// restarts and finds it again, it is reset, and removed.
#include <chrono>
#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <thread>

#include <google/protobuf/util/message_differencer.h>
#include <grpcpp/create_channel.h>
#include <grpcpp/security/credentials.h>
#include <gtest/gtest.h>

#include "fleet_server_testing.h"
#include "qavoadmin.grpc.pb.h"
#include "qavouser.grpc.pb.h"
#include "yorn.grpc.pb.h"

namespace qavo::test {
namespace {

// One QCU-link domain of two machines, registered through the client API.
class PartitionMainRoadTest : public FleetServerFixture {
 protected:
  void SetUp() override {
    FleetServerFixture::SetUp();
    InitStorage();
    ASSERT_NO_FATAL_FAILURE(StartFleet({"--domains", "1", "--machines-per-domain", "2"}, false));
  }

  int Qcus() const { return 4 * static_cast<int>(machine_ids_.size()); }

  // The configuration state of each QCU of the machine on `port`, by
  // hardware id, as the machine's agent reports it.
  static std::map<std::uint32_t, yorngrpc::QCUConfigureState> QcuConfigStates(int port) {
    const auto channel = grpc::CreateChannel("127.0.0.1:" + std::to_string(port), grpc::InsecureChannelCredentials());
    yorngrpc::QCUStatusReply reply;
    const grpc::Status status = yorngrpc::QcuService::NewStub(channel)->GetQCUStatus(
        CallContext().get(), yorngrpc::QCUStatusRequest(), &reply);
    EXPECT_TRUE(status.ok()) << port << ": " << status.error_message();
    std::map<std::uint32_t, yorngrpc::QCUConfigureState> states;
    for (const yorngrpc::QCUStatus& qcu : reply.qcus()) states[qcu.qcu_hw_id()] = qcu.status().config_state();
    return states;
  }

  // Starts the server on its socket and connects the client API to it.
  void StartController() {
    // Each run logs to files of its own: a restart is not mistaken for the
    // run before.
    server_ = StartServer({"--local-sock-only"}, Setup(), "server-" + std::to_string(++runs_));
    ASSERT_NE(server_, nullptr);
    const auto channel = Insecure(SocketTarget());
    admin_ = yorngrpc::AdminService::NewStub(channel);
    user_ = yorngrpc::UserService::NewStub(channel);
  }

  void RestartController() {
    ASSERT_EQ(Stop(*server_), 0);
    StartController();
  }

  // Registers every machine, the cluster c1 of all of them and the
  // allocation al1 of the whole cluster.
  void RegisterFleet() {
    yorngrpc::CreateClusterRequest cluster;
    cluster.mutable_requirements()->set_id("c1");
    for (std::size_t i = 0; i < machine_ids_.size(); ++i) {
      yorngrpc::CreateAgentRequest agent;
      agent.mutable_agent()->set_id(machine_ids_[i]);
      agent.mutable_agent()->mutable_spec()->set_host("127.0.0.1");
      agent.mutable_agent()->mutable_spec()->set_port(static_cast<std::uint32_t>(machine_ports_[i]));
      yorngrpc::CreateAgentReply created;
      const grpc::Status status = admin_->CreateAgent(CallContext().get(), agent, &created);
      ASSERT_TRUE(status.ok()) << machine_ids_[i] << ": " << status.error_message();
      cluster.mutable_requirements()->add_agent_ids(machine_ids_[i]);
    }
    yorngrpc::CreateClusterReply cluster_created;
    grpc::Status status = admin_->CreateCluster(CallContext().get(), cluster, &cluster_created);
    ASSERT_TRUE(status.ok()) << status.error_message();

    yorngrpc::CreateAllocationRequest allocation;
    allocation.mutable_requirements()->set_id("al1");
    allocation.mutable_requirements()->set_cluster_id("c1");
    allocation.mutable_requirements()->set_size(static_cast<std::uint32_t>(Qcus()));
    yorngrpc::CreateAllocationReply allocation_created;
    status = admin_->CreateAllocation(CallContext().get(), allocation, &allocation_created);
    ASSERT_TRUE(status.ok()) << status.error_message();
  }

  grpc::Status Status(const std::string& partition, yorngrpc::PartitionStatus& out) {
    yorngrpc::GetPartitionStatusRequest request;
    request.set_partition_id(partition);
    yorngrpc::GetPartitionStatusReply reply;
    const grpc::Status status = user_->GetPartitionStatus(CallContext().get(), request, &reply);
    out = reply.status();
    return status;
  }

  // Follows the partition's operation until it ends; true when it left the
  // partition active.
  bool WaitUntilActive(const std::string& partition) {
    const auto end = std::chrono::steady_clock::now() + kProgramLimit;
    yorngrpc::PartitionStatus status;
    while (std::chrono::steady_clock::now() < end) {
      const grpc::Status asked = Status(partition, status);
      if (!asked.ok()) {
        ADD_FAILURE() << asked.error_message();
        return false;
      }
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

  // Whether every QCU of every machine is in configuration state `state`
  // (`ready`) or none is.
  void ExpectEveryQcuReady(bool ready) {
    for (std::size_t i = 0; i < machine_ids_.size(); ++i) {
      const auto states = QcuConfigStates(machine_ports_[i]);
      ASSERT_EQ(states.size(), 4u) << machine_ids_[i];
      for (const auto& [qcu, state] : states) {
        EXPECT_EQ(state == yorngrpc::CONFIGURE_STATE_READY, ready)
            << machine_ids_[i] << " QCU " << qcu << ": " << yorngrpc::QCUConfigureState_Name(state);
      }
    }
  }

  yorngrpc::ListPartitionsReply Listed() {
    yorngrpc::ListPartitionsReply reply;
    const grpc::Status status = user_->ListPartitions(CallContext().get(), {}, &reply);
    EXPECT_TRUE(status.ok()) << status.error_message();
    return reply;
  }

  yorngrpc::PartitionConfig QcuofConfig(const std::string& partition) {
    yorngrpc::GetPartitionQcuofConfigRequest request;
    request.set_partition_id(partition);
    yorngrpc::GetPartitionQcuofConfigReply reply;
    const grpc::Status status = user_->GetPartitionQcuofConfig(CallContext().get(), request, &reply);
    EXPECT_TRUE(status.ok()) << status.error_message();
    return reply.qcuof_config();
  }

  int runs_ = 0;
  std::unique_ptr<ProgramProcess> server_;
  std::unique_ptr<yorngrpc::AdminService::Stub> admin_;
  std::unique_ptr<yorngrpc::UserService::Stub> user_;
};

TEST_F(PartitionMainRoadTest, APartitionIsCreatedConfiguredRestoredResetAndRemoved) {
  StartController();
  RegisterFleet();
  ExpectEveryQcuReady(false);

  yorngrpc::CreatePartitionRequest create;
  create.mutable_requirements()->set_id("p1");
  create.mutable_requirements()->set_allocation_id("al1");
  create.mutable_requirements()->set_size(static_cast<std::uint32_t>(Qcus()));
  yorngrpc::CreatePartitionReply created;
  grpc::Status status = user_->CreatePartition(CallContext().get(), create, &created);
  ASSERT_TRUE(status.ok()) << status.error_message();
  EXPECT_EQ(created.partition_id(), "p1");
  ASSERT_TRUE(WaitUntilActive("p1"));
  ExpectEveryQcuReady(true);

  const yorngrpc::PartitionConfig config = QcuofConfig("p1");
  ASSERT_EQ(config.kxd_configs_size(), 1);
  EXPECT_EQ(config.kxd_configs(0).devices_size(), Qcus());
  for (const yorngrpc::QcuofDevice& device : config.kxd_configs(0).devices()) EXPECT_NE(device.ip(), "");

  // A new server finds the partition as the state file and the machines
  // hold it, without configuring anything again.
  RestartController();
  yorngrpc::PartitionStatus restored;
  status = Status("p1", restored);
  ASSERT_TRUE(status.ok()) << status.error_message();
  EXPECT_EQ(restored.ready_state(), yorngrpc::PS_ACTIVE);
  const yorngrpc::ListPartitionsReply listed = Listed();
  ASSERT_EQ(listed.partitions_size(), 1);
  EXPECT_EQ(listed.partitions(0).id(), "p1");
  EXPECT_EQ(listed.partitions(0).ready_state(), yorngrpc::PS_ACTIVE);
  EXPECT_TRUE(google::protobuf::util::MessageDifferencer::Equals(QcuofConfig("p1"), config));

  yorngrpc::ResetPartitionRequest reset;
  reset.set_partition_id("p1");
  yorngrpc::ResetPartitionReply reset_reply;
  status = user_->ResetPartition(CallContext().get(), reset, &reset_reply);
  ASSERT_TRUE(status.ok()) << status.error_message();
  ASSERT_TRUE(WaitUntilActive("p1"));
  ExpectEveryQcuReady(true);

  yorngrpc::RemovePartitionRequest remove;
  remove.set_partition_id("p1");
  yorngrpc::RemovePartitionReply removed;
  status = user_->RemovePartition(CallContext().get(), remove, &removed);
  ASSERT_TRUE(status.ok()) << status.error_message();
  const auto end = std::chrono::steady_clock::now() + kProgramLimit;
  yorngrpc::PartitionStatus gone;
  while ((status = Status("p1", gone)).ok() && std::chrono::steady_clock::now() < end) {
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  EXPECT_EQ(status.error_code(), grpc::StatusCode::NOT_FOUND) << status.error_message();
  EXPECT_EQ(status.error_message(), "partition \"p1\" is unknown");
  ExpectEveryQcuReady(false);

  RestartController();
  EXPECT_EQ(Listed().partitions_size(), 0);
  EXPECT_EQ(Stop(*server_), 0);
}

}  // namespace
}  // namespace qavo::test
