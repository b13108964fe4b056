// Tenants through the client API, with qavo-server and yorn-sim as
// processes: two users, each with an allocation and a partition in it, and
// a third without allocation. Whatever one user names of another's
// allocation or partition, the server answers as if it did not exist, and
// changes nothing on the machines or in the store.
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "partition_api_testing.h"
#include "refusal_table_testing.h"

namespace qavo::test {
namespace {

// One QCU-link domain of two machines in the cluster c1; the allocations
// al1 and al2 of one machine each; alice's partition p1 in al1 and bob's
// p2 in al2, both active; carol, who has no allocation.
class TenantIsolationTest : public PartitionApiFixture {
 protected:
  void SetUp() override {
    PartitionApiFixture::SetUp();
    InitStorage();
    ASSERT_NO_FATAL_FAILURE(StartFleet({"--domains", "1", "--machines-per-domain", "2"}, false));
    ASSERT_NO_FATAL_FAILURE(StartController());
    ASSERT_NO_FATAL_FAILURE(RegisterFleet());
    for (const auto& [allocation, user] : {std::pair{"al1", "alice"}, std::pair{"al2", "bob"}}) {
      grpc::Status status = CreateAllocation(allocation, "c1", 4).status;
      ASSERT_TRUE(status.ok()) << allocation << ": " << status.error_message();
      status = CreateUser(user, {allocation}).status;
      ASSERT_TRUE(status.ok()) << user << ": " << status.error_message();
    }
    const grpc::Status carol = CreateUser("carol", {}).status;
    ASSERT_TRUE(carol.ok()) << carol.error_message();

    // Each in the own default allocation.
    for (const auto& [user, partition] : {std::pair{"alice", "p1"}, std::pair{"bob", "p2"}}) {
      const grpc::Status status = CreatePartition(user, partition, "", 4).status;
      ASSERT_TRUE(status.ok()) << partition << ": " << status.error_message();
    }
    ASSERT_TRUE(WaitUntilActive("alice", "p1"));
    ASSERT_TRUE(WaitUntilActive("bob", "p2"));
  }

  // The partitions `user` lists, as "allocation/partition".
  std::vector<std::string> Listing(std::string_view user) {
    const Answer<yorngrpc::ListPartitionsReply> listed = ListPartitions(user);
    EXPECT_TRUE(listed.status.ok()) << user << ": " << listed.status.error_message();
    std::vector<std::string> partitions;
    for (const yorngrpc::Partition& partition : listed.reply.partitions()) {
      partitions.push_back(partition.spec().allocation_id() + "/" + partition.id());
    }
    return partitions;
  }

  // The machines of `allocation`.
  std::vector<std::string> AgentsOf(const std::string& allocation) {
    const Answer<yorngrpc::GetAllocationReply> stored = GetAllocation(allocation);
    EXPECT_TRUE(stored.status.ok()) << stored.status.error_message();
    const auto& agents = stored.reply.allocation().spec().agent_ids();
    return {agents.begin(), agents.end()};
  }

  // Whether `partition` is active with no operation under way.
  void ExpectActiveAndIdle(const std::string& partition) {
    const Answer<yorngrpc::GetPartitionStatusReply> status = PartitionStatus(kAdministrator, partition);
    ASSERT_TRUE(status.status.ok()) << partition << ": " << status.status.error_message();
    EXPECT_EQ(status.reply.status().ready_state(), yorngrpc::PS_ACTIVE) << partition;
    EXPECT_EQ(status.reply.status().operation_state(), yorngrpc::POS_IDLE) << partition;
  }
};

TEST_F(TenantIsolationTest, EachUserListsOnlyTheOwnAllocationsPartitions) {
  EXPECT_EQ(Listing("alice"), std::vector<std::string>{"al1/p1"});
  EXPECT_EQ(Listing("bob"), std::vector<std::string>{"al2/p2"});
  EXPECT_EQ(Listing(kAdministrator), (std::vector<std::string>{"al1/p1", "al2/p2"}));
  EXPECT_EQ(Listing("carol"), std::vector<std::string>{});
  StopController();
}

TEST_F(TenantIsolationTest, AnotherUsersPartitionAndAllocationCannotBeReached) {
  const std::set<std::string> configured = ReadyQcus();
  EXPECT_EQ(configured, QcusOf(machine_ids_));
  const std::string unknown_p1 = "partition \"p1\" is unknown";
  yorngrpc::ListAllPartitionsReply every_partition;
  const Refusal refusals[] = {
      {"bob asks for p1's status", PartitionStatus("bob", "p1").status, grpc::StatusCode::NOT_FOUND, unknown_p1},
      {"bob asks for p1's QCUoF configuration", QcuofConfig("bob", "p1").status, grpc::StatusCode::NOT_FOUND,
       unknown_p1},
      {"bob resets p1", ResetPartition("bob", "p1").status, grpc::StatusCode::NOT_FOUND, unknown_p1},
      {"bob resets p1, relocating it", ResetPartition("bob", "p1", true).status, grpc::StatusCode::NOT_FOUND,
       unknown_p1},
      {"bob removes p1", RemovePartition("bob", "p1").status, grpc::StatusCode::NOT_FOUND, unknown_p1},
      {"bob removes p1 by force", RemovePartition("bob", "p1", true).status, grpc::StatusCode::NOT_FOUND, unknown_p1},
      {"bob stops p1's operation", StopPartitionOperation("bob", "p1").status, grpc::StatusCode::NOT_FOUND, unknown_p1},
      {"carol asks for p1's status", PartitionStatus("carol", "p1").status, grpc::StatusCode::NOT_FOUND, unknown_p1},
      {"bob lists al1", ListPartitions("bob", "al1").status, grpc::StatusCode::NOT_FOUND,
       "allocation \"al1\" is unknown"},
      {"bob lists every allocation's partitions",
       admin_->ListAllPartitions(As("bob").get(), yorngrpc::ListAllPartitionsRequest(), &every_partition),
       grpc::StatusCode::PERMISSION_DENIED, "access denied: user \"bob\" is not authorized to call admin APIs"},
      // The allowed allocations bound the search: al1 has no QCU for bob.
      {"bob creates a partition in al1", CreatePartition("bob", "p3", "al1", 4).status,
       grpc::StatusCode::RESOURCE_EXHAUSTED,
       "no free partition of size 4 found for the specified routing in allocation \"al1\""},
      // A partition identifier names one partition across allocations.
      {"bob creates a p1 of his own", CreatePartition("bob", "p1", "al2", 4).status, grpc::StatusCode::ALREADY_EXISTS,
       "partition \"p1\" already exists in allocation \"al1\""},
      {"carol creates a partition in al1", CreatePartition("carol", "p3", "al1", 4).status,
       grpc::StatusCode::PERMISSION_DENIED, "permission denied: user \"carol\" is not assigned to an allocation"},
  };
  ExpectRefusals(refusals);

  // Nothing changed: no partition added, both active on the same QCUs.
  const Answer<yorngrpc::ListAllPartitionsReply> stored = ListAllPartitions();
  ASSERT_TRUE(stored.status.ok()) << stored.status.error_message();
  EXPECT_EQ(stored.reply.partitions_size(), 2);
  ExpectActiveAndIdle("p1");
  ExpectActiveAndIdle("p2");
  EXPECT_EQ(ReadyQcus(), configured);
  const Answer<yorngrpc::GetPartitionQcuofConfigReply> config = QcuofConfig("alice", "p1");
  ASSERT_TRUE(config.status.ok()) << config.status.error_message();
  ASSERT_EQ(config.reply.qcuof_config().kxd_configs_size(), 1);
  EXPECT_EQ(config.reply.qcuof_config().kxd_configs(0).devices_size(), 4);

  // bob's own partition is his to remove; alice's stays.
  const grpc::Status removed = RemovePartition("bob", "p2").status;
  ASSERT_TRUE(removed.ok()) << removed.error_message();
  const grpc::Status gone = WaitUntilGone("bob", "p2");
  EXPECT_EQ(gone.error_code(), grpc::StatusCode::NOT_FOUND) << gone.error_message();
  EXPECT_EQ(Listing("bob"), std::vector<std::string>{});
  EXPECT_EQ(Listing("alice"), std::vector<std::string>{"al1/p1"});
  ExpectActiveAndIdle("p1");
  EXPECT_EQ(ReadyQcus(), QcusOf(AgentsOf("al1")));
  StopController();
}

}  // namespace
}  // namespace qavo::test
