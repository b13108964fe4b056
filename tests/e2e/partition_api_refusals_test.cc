// The refusals of the partition and allocation methods of the client API,
// with qavo-server and yorn-sim as processes: each refused call reaches the
// client with its code and its whole text, and leaves nothing behind.
#include <string>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "partition_api_testing.h"
#include "refusal_table_testing.h"

namespace qavo::test {
namespace {

// One QCU-link domain of three machines in the cluster c1; the allocations
// al1 and al2 of one machine each, al2 held by the user dave, the third
// machine free. The caller is the administrator.
class PartitionApiRefusalsTest : public PartitionApiFixture {
 protected:
  // The order matters: StartFleet fills in the machine names and ports, StartController creates
  // the client stubs, and RegisterFleet needs both. The allocations need the cluster that
  // RegisterFleet makes, and dave needs al2 to exist.
  void SetUp() override {
    PartitionApiFixture::SetUp();
    InitStorage();
    // With false no state file is written for the agents, so the server learns of the machines
    // only through the API calls of RegisterFleet.
    ASSERT_NO_FATAL_FAILURE(StartFleet({"--domains", "1", "--machines-per-domain", "3"}, false));
    ASSERT_NO_FATAL_FAILURE(StartController());
    ASSERT_NO_FATAL_FAILURE(RegisterFleet());
    for (const char* allocation : {"al1", "al2"}) {
      // A machine has four QCUs, so size 4 takes one whole machine. Of the cluster's 12 QCUs the
      // two allocations take 8 and leave 4 free, which the refusals over sizes rely on.
      const grpc::Status status = CreateAllocation(allocation, "c1", 4).status;
      ASSERT_TRUE(status.ok()) << allocation << ": " << status.error_message();
    }
    const grpc::Status dave = CreateUser("dave", {"al2"}).status;
    ASSERT_TRUE(dave.ok()) << dave.error_message();
  }

  // Holds every QCU attach of the machines until the call is cancelled, or
  // lets them through again.
  void HoldAttach(bool hold) {
    // The server chooses which machine an allocation gets, so the rule is set on every machine
    // instead of one.
    for (const std::string& machine : machine_ids_) {
      // Adding a rule takes a JSON body, while removing it names the machine and method in the
      // query, so only the attach rule of this machine is addressed.
      const HttpAnswer answer =
          hold ? Control("POST", "/faults",
                         nlohmann::json{{"machine", machine}, {"method", "QcuService/Attach"}, {"hang", true}}.dump())
               : Control("DELETE", "/faults?machine=" + machine + "&method=QcuService/Attach");
      ASSERT_EQ(answer.status, 200) << answer.body;
    }
  }
};

// Holds a creation open so that the refusals which depend on a running operation can be seen
// without a race, next to those that depend only on the arguments.
TEST_F(PartitionApiRefusalsTest, PartitionRefusalsKeepTheirCodesAndTexts) {
  // p1 stays under creation while the table runs.
  ASSERT_NO_FATAL_FAILURE(HoldAttach(true));
  // An OK status means only that the creation was accepted; the attach calls it needs are held, so
  // p1 remains in POS_CREATING while already occupying all four QCUs of al1.
  const grpc::Status created = CreatePartition(kAdministrator, "p1", "al1", 4).status;
  ASSERT_TRUE(created.ok()) << created.error_message();
  yorngrpc::CreatePartitionRequest without_requirements;
  // The calls are made while the array is being initialised, in the order of its rows, so p1 must
  // exist and be held before this point. Later rows can reuse the name p2 because each earlier
  // creation of it was refused. Size 8 exceeds al1's four QCUs outright, whereas size 4 would fit
  // but for p1. The second p1 is asked for in al2, which has four free QCUs, so it is the
  // identifier that is refused, and the text names al1, where p1 lives.
  const Refusal refusals[] = {
      {"a creation without requirements",
       User(kAdministrator, &yorngrpc::UserService::Stub::CreatePartition, without_requirements).status,
       grpc::StatusCode::INVALID_ARGUMENT, "is invalid: *protos.PartitionRequirements request is nil"},
      {"a creation without size", CreatePartition(kAdministrator, "p2", "al1", 0).status,
       grpc::StatusCode::INVALID_ARGUMENT, "invalid argument: partition size must be given for allocating a partition"},
      {"a size that the allocation does not have", CreatePartition(kAdministrator, "p2", "al1", 8).status,
       grpc::StatusCode::RESOURCE_EXHAUSTED,
       "no free partition of size 8 found for the specified routing in allocation \"al1\""},
      {"QCUs that a partition holds", CreatePartition(kAdministrator, "p2", "al1", 4).status,
       grpc::StatusCode::RESOURCE_EXHAUSTED,
       "no free partition of size 4 found for the specified routing in allocation \"al1\""},
      {"an unknown allocation", CreatePartition(kAdministrator, "p2", "nope", 4).status, grpc::StatusCode::NOT_FOUND,
       "allocation \"nope\" is unknown"},
      {"a partition created twice", CreatePartition(kAdministrator, "p1", "al2", 4).status,
       grpc::StatusCode::ALREADY_EXISTS, "partition \"p1\" already exists in allocation \"al1\""},
      {"a user's creation in another allocation", CreatePartition("dave", "p2", "al1", 4).status,
       grpc::StatusCode::RESOURCE_EXHAUSTED,
       "no free partition of size 4 found for the specified routing in allocation \"al1\""},
      {"the QCUoF configuration of a partition under creation", QcuofConfig(kAdministrator, "p1").status,
       grpc::StatusCode::FAILED_PRECONDITION, "partition \"p1\" is not in ACTIVE state"},
      {"a reset of a partition under creation", ResetPartition(kAdministrator, "p1").status, grpc::StatusCode::UNKNOWN,
       "an operation is already running on partition: p1, state: POS_CREATING"},
      {"a removal of a partition under creation", RemovePartition(kAdministrator, "p1").status,
       grpc::StatusCode::UNKNOWN, "an operation is already running on partition: p1, state: POS_CREATING"},
      {"an unknown partition's status", PartitionStatus(kAdministrator, "p9").status, grpc::StatusCode::NOT_FOUND,
       "partition \"p9\" is unknown"},
      {"an unknown partition reset", ResetPartition(kAdministrator, "p9").status, grpc::StatusCode::NOT_FOUND,
       "partition \"p9\" is unknown"},
      {"an unknown partition removed", RemovePartition(kAdministrator, "p9").status, grpc::StatusCode::NOT_FOUND,
       "partition \"p9\" is unknown"},
      {"an unknown partition removed by force", RemovePartition(kAdministrator, "p9", true).status,
       grpc::StatusCode::NOT_FOUND, "partition \"p9\" is unknown"},
      {"an unknown allocation listed", ListPartitions(kAdministrator, "nope").status, grpc::StatusCode::NOT_FOUND,
       "allocation \"nope\" is unknown"},
  };
  ExpectRefusals(refusals);

  // Nothing was added; the creation goes on until it is removed by force.
  const Answer<yorngrpc::ListAllPartitionsReply> stored = ListAllPartitions();
  // The administrator's listing covers all allocations, so a p2 left by any refused creation would
  // raise the count above one.
  ASSERT_TRUE(stored.status.ok()) << stored.status.error_message();
  ASSERT_EQ(stored.reply.partitions_size(), 1);
  EXPECT_EQ(stored.reply.partitions(0).id(), "p1");
  // Lifted before the removal, so that attach calls made from here on are no longer held.
  ASSERT_NO_FATAL_FAILURE(HoldAttach(false));
  // Force is needed because the creation may still be running; the table shows the same removal
  // without it refused in POS_CREATING.
  const grpc::Status removed = RemovePartition(kAdministrator, "p1", true).status;
  ASSERT_TRUE(removed.ok()) << removed.error_message();
  // The wait ends at the first status that is not OK or at the time limit. NOT_FOUND therefore
  // proves that the partition is gone, while OK would mean it outlasted the limit.
  const grpc::Status gone = WaitUntilGone(kAdministrator, "p1");
  EXPECT_EQ(gone.error_code(), grpc::StatusCode::NOT_FOUND) << gone.error_message();
  StopController();
}

// Here the attach calls are not held: the rows need p1 only to be stored in al1, whether its
// creation is still running or already done.
TEST_F(PartitionApiRefusalsTest, AllocationRefusalsKeepTheirCodesAndTexts) {
  const grpc::Status created = CreatePartition(kAdministrator, "p1", "al1", 4).status;
  ASSERT_TRUE(created.ok()) << created.error_message();
  // Left without allocation and without requirements, which is the case the first row expects to
  // be answered as unimplemented.
  yorngrpc::CreateAllocationRequest neither;
  yorngrpc::CreateAllocationRequest explicit_unknown_agent;
  // This request names its agent itself instead of giving requirements, so it carries neither
  // cluster nor size. One agent of four QCUs matches the size 4 in the expected text, which also
  // names no cluster.
  explicit_unknown_agent.mutable_allocation()->set_id("al3");
  explicit_unknown_agent.mutable_allocation()->mutable_spec()->add_agent_ids("m9");
  // Four QCUs of c1 are free, so the second al1 of size 4 is refused for its identifier and not
  // for lack of room, and al3 fails at size 8. In the unknown cluster c9 even size 4 is refused as
  // exhausted, not as not found. The last two rows separate the reasons that block a removal: al2
  // has a user but no partition, and al1 has a partition but no user.
  const Refusal refusals[] = {
      {"neither allocation nor requirements", Admin(&yorngrpc::AdminService::Stub::CreateAllocation, neither).status,
       grpc::StatusCode::UNIMPLEMENTED, "create allocation is not implemented"},
      {"an allocation without identifier", CreateAllocation("", "c1", 4).status, grpc::StatusCode::INVALID_ARGUMENT,
       "allocation \"\" is invalid"},
      {"an allocation created twice", CreateAllocation("al1", "c1", 4).status, grpc::StatusCode::ALREADY_EXISTS,
       "can't insert allocation \"al1\": allocation \"al1\" already exists"},
      {"a size that the cluster has not free", CreateAllocation("al3", "c1", 8).status,
       grpc::StatusCode::RESOURCE_EXHAUSTED, "no free allocation of size 8 available in the cluster \"c1\""},
      {"an allocation in an unknown cluster", CreateAllocation("al3", "c9", 4).status,
       grpc::StatusCode::RESOURCE_EXHAUSTED, "no free allocation of size 4 available in the cluster \"c9\""},
      {"an allocation of an unknown agent",
       Admin(&yorngrpc::AdminService::Stub::CreateAllocation, explicit_unknown_agent).status,
       grpc::StatusCode::RESOURCE_EXHAUSTED, "no free allocation of size 4 available"},
      {"an unknown allocation", GetAllocation("nope").status, grpc::StatusCode::NOT_FOUND,
       "allocation \"nope\" is unknown"},
      {"an allocation without identifier", GetAllocation("").status, grpc::StatusCode::INVALID_ARGUMENT,
       "allocation \"\" is invalid"},
      {"an unknown allocation removed", RemoveAllocation("nope").status, grpc::StatusCode::NOT_FOUND,
       "allocation \"nope\" is unknown"},
      {"an allocation that a user holds removed", RemoveAllocation("al2").status, grpc::StatusCode::PERMISSION_DENIED,
       "permission denied: allocation \"al2\" in use by user \"dave\""},
      {"an allocation with a partition removed", RemoveAllocation("al1").status, grpc::StatusCode::PERMISSION_DENIED,
       "permission denied: allocation \"al1\" has 1 partition(s)"},
  };
  ExpectRefusals(refusals);

  // Both allocations stay.
  for (const char* allocation : {"al1", "al2"}) EXPECT_TRUE(GetAllocation(allocation).status.ok()) << allocation;
  // Lets the creation finish before the server is stopped, and shows that the refused removal of
  // al1 did not disturb the partition in it.
  ASSERT_TRUE(WaitUntilActive(kAdministrator, "p1"));
  StopController();
}

}  // namespace
}  // namespace qavo::test
