// The main road through the client API, with qavo-server and yorn-sim as
// processes: an administrator registers the simulated machines, makes a
// cluster and an allocation; a partition is created and followed until it
// is active on the machines, its QCUoF configuration is fetched, the server
// restarts and finds it again, it is reset, and removed.
#include <google/protobuf/util/message_differencer.h>
#include <gtest/gtest.h>

#include "partition_api_testing.h"

namespace qavo::test {
namespace {

// One QCU-link domain of two machines, registered through the client API.
class PartitionMainRoadTest : public PartitionApiFixture {
 protected:
  void SetUp() override {
    PartitionApiFixture::SetUp();
    InitStorage();
    ASSERT_NO_FATAL_FAILURE(StartFleet({"--domains", "1", "--machines-per-domain", "2"}, false));
  }

  yorngrpc::ListPartitionsReply Listed() {
    const Answer<yorngrpc::ListPartitionsReply> listed = ListPartitions(kAdministrator);
    EXPECT_TRUE(listed.status.ok()) << listed.status.error_message();
    return listed.reply;
  }

  yorngrpc::PartitionConfig Config(const std::string& partition) {
    const Answer<yorngrpc::GetPartitionQcuofConfigReply> config = QcuofConfig(kAdministrator, partition);
    EXPECT_TRUE(config.status.ok()) << config.status.error_message();
    return config.reply.qcuof_config();
  }
};

TEST_F(PartitionMainRoadTest, APartitionIsCreatedConfiguredRestoredResetAndRemoved) {
  ASSERT_NO_FATAL_FAILURE(StartController());
  ASSERT_NO_FATAL_FAILURE(RegisterFleet());
  const grpc::Status allocated = CreateAllocation("al1", "c1", FleetQcus()).status;
  ASSERT_TRUE(allocated.ok()) << allocated.error_message();
  ExpectEveryQcuReady(false);

  const Answer<yorngrpc::CreatePartitionReply> created = CreatePartition(kAdministrator, "p1", "al1", FleetQcus());
  ASSERT_TRUE(created.status.ok()) << created.status.error_message();
  EXPECT_EQ(created.reply.partition_id(), "p1");
  ASSERT_TRUE(WaitUntilActive(kAdministrator, "p1"));
  ExpectEveryQcuReady(true);

  const yorngrpc::PartitionConfig config = Config("p1");
  ASSERT_EQ(config.kxd_configs_size(), 1);
  EXPECT_EQ(config.kxd_configs(0).devices_size(), static_cast<int>(FleetQcus()));
  for (const yorngrpc::QcuofDevice& device : config.kxd_configs(0).devices()) EXPECT_NE(device.ip(), "");

  // A new server finds the partition as the state file and the machines
  // hold it, without configuring anything again.
  ASSERT_NO_FATAL_FAILURE(RestartController());
  const Answer<yorngrpc::GetPartitionStatusReply> restored = PartitionStatus(kAdministrator, "p1");
  ASSERT_TRUE(restored.status.ok()) << restored.status.error_message();
  EXPECT_EQ(restored.reply.status().ready_state(), yorngrpc::PS_ACTIVE);
  const yorngrpc::ListPartitionsReply listed = Listed();
  ASSERT_EQ(listed.partitions_size(), 1);
  EXPECT_EQ(listed.partitions(0).id(), "p1");
  EXPECT_EQ(listed.partitions(0).ready_state(), yorngrpc::PS_ACTIVE);
  EXPECT_TRUE(google::protobuf::util::MessageDifferencer::Equals(Config("p1"), config));

  const grpc::Status reset = ResetPartition(kAdministrator, "p1").status;
  ASSERT_TRUE(reset.ok()) << reset.error_message();
  ASSERT_TRUE(WaitUntilActive(kAdministrator, "p1"));
  ExpectEveryQcuReady(true);

  const grpc::Status removed = RemovePartition(kAdministrator, "p1").status;
  ASSERT_TRUE(removed.ok()) << removed.error_message();
  const grpc::Status gone = WaitUntilGone(kAdministrator, "p1");
  EXPECT_EQ(gone.error_code(), grpc::StatusCode::NOT_FOUND) << gone.error_message();
  EXPECT_EQ(gone.error_message(), "partition \"p1\" is unknown");
  ExpectEveryQcuReady(false);

  ASSERT_NO_FATAL_FAILURE(RestartController());
  EXPECT_EQ(Listed().partitions_size(), 0);
  StopController();
}

}  // namespace
}  // namespace qavo::test
