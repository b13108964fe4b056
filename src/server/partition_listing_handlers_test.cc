// The partition listings: what each caller sees, in which order, and the
// listed QCUoF server version.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "model/error_kinds.h"
#include "qavoadmin.pb.h"
#include "qavouser.pb.h"
#include "testing/server/partition_listing_testing.h"
#include "testing/server/tenants_testing.h"

namespace qavo::test {
namespace {

using PartitionListingTest = HandlersTest;

// "id:cluster:version" of each listed partition, in order.
template <typename Reply>
std::vector<std::string> Listed(const Reply& reply) {
  std::vector<std::string> listed;
  for (const yorngrpc::Partition& partition : reply.partitions()) {
    // An empty version leaves a trailing colon, as in "p1:c2:", which tells a version that is not
    // stored from the default "latest".
    listed.push_back(partition.id() + ":" + partition.spec().cluster_id() + ":" + partition.qcuof_server_version());
  }
  return listed;
}

TEST_F(PartitionListingTest, EachCallerListsThePartitionsOfItsOwnAllocations) {
  struct Case {
    std::string caller;
    std::string allocation;
    std::vector<std::string> listed;
  };
  // An empty allocation asks for all of the caller's allocations. Carol's empty listing and the
  // administrator's al3 show that having nothing to list is a success, not an error. The
  // administrator may name an allocation that is another user's, such as bob's al2.
  const Case cases[] = {
      {"alice", "", {"p1:c1:0.9", "p2:c1:latest"}},
      {"alice", "al1", {"p1:c1:0.9", "p2:c1:latest"}},
      {"bob", "", {"p1:c2:latest", "p3:c2:latest"}},
      {"carol", "", {}},
      {"admin", "al3", {}},
      {"admin", "al2", {"p1:c2:latest", "p3:c2:latest"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.caller + " " + c.allocation);
    yorngrpc::ListPartitionsRequest request;
    request.set_allocation_id(c.allocation);
    const auto reply = server().ListPartitions(As(c.caller), request);
    ASSERT_TRUE(reply) << reply.error().message();
    EXPECT_EQ(Listed(reply->Message()), c.listed);
  }
}

// Partition identifiers are unique only within an allocation: al1 and al2 both hold a p1. The
// listing is sorted by partition identifier alone, so the two may come in either order, and the
// expectation follows whichever came first. The positions of p2 and p3 are fixed.
TEST_F(PartitionListingTest, AnAdministratorListsOneIdentifierOfTwoAllocationsTwice) {
  const auto listing = server().ListPartitions(As("admin"), {});
  ASSERT_TRUE(listing) << listing.error().message();
  const yorngrpc::ListPartitionsReply reply = listing->Message();
  const std::vector<std::string> listed = Listed(reply);
  ASSERT_EQ(listed.size(), 4u);
  EXPECT_EQ(std::vector<std::string>(listed.begin(), listed.begin() + 2),
            (listed[0] == "p1:c1:0.9" ? std::vector<std::string>{"p1:c1:0.9", "p1:c2:latest"}
                                      : std::vector<std::string>{"p1:c2:latest", "p1:c1:0.9"}));
  EXPECT_EQ(listed[2], "p2:c1:latest");
  EXPECT_EQ(listed[3], "p3:c2:latest");
  EXPECT_EQ(reply.partitions(3).ready_state(), yorngrpc::PS_REMOVED);
  // The bytes written for gRPC must equal protobuf's own serialisation of the same message.
  EXPECT_EQ(test::WrittenForGrpc(*listing).bytes, reply.SerializeAsString());
}

TEST_F(PartitionListingTest, AListingKeepsTheRecordsItWasReadFromWhileTheStoreChanges) {
  const auto listing = server().ListPartitions(As("alice"), {});
  ASSERT_TRUE(listing) << listing.error().message();
  // Taken before the store changes, so that the bytes written afterwards can be compared with it.
  const std::string before = listing->Message().SerializeAsString();

  ASSERT_TRUE(store().UpdatePartition({AllocationID("al1"), PartitionID("p2")}, Partition("c9", yorngrpc::PS_ACTIVE)));
  ASSERT_TRUE(store().DeletePartition({AllocationID("al1"), PartitionID("p1")}));
  EXPECT_EQ(Listed(listing->Message()), (std::vector<std::string>{"p1:c1:0.9", "p2:c1:latest"}));
  EXPECT_EQ(test::WrittenForGrpc(*listing).bytes, before);

  // A new listing sees both changes: p1 is gone and p2 has moved from c1 to c9. This proves that
  // the store did change under the first listing.
  const auto after = server().ListPartitions(As("alice"), {});
  ASSERT_TRUE(after) << after.error().message();
  EXPECT_EQ(Listed(after->Message()), std::vector<std::string>{"p2:c9:latest"});
}

TEST_F(PartitionListingTest, AnAllocationOfAnotherUserIsNotFound) {
  // Bob's al2 and al9 get the same refusal, so alice cannot learn from it whether an allocation
  // exists.
  for (const std::string allocation : {"al2", "al9"}) {
    yorngrpc::ListPartitionsRequest request;
    request.set_allocation_id(allocation);
    ExpectRefused(server().ListPartitions(As("alice"), request),
                  {"allocation \"" + allocation + "\" is unknown", &ErrEntityIsNotFound});
  }
}

TEST_F(PartitionListingTest, ListAllPartitionsShowsEveryAllocationWithTheStoredVersion) {
  const auto reply = server().ListAllPartitions(As("admin"), {});
  ASSERT_TRUE(reply) << reply.error().message();
  std::vector<std::string> listed = Listed(*reply);
  ASSERT_EQ(listed.size(), 4u);
  // The order of the two p1 entries is open, so al1's is brought to the front before the
  // comparison. Apart from it the versions are empty, because this listing fills in no default.
  if (listed[0] != "p1:c1:0.9") std::swap(listed[0], listed[1]);
  EXPECT_EQ(listed, (std::vector<std::string>{"p1:c1:0.9", "p1:c2:", "p2:c1:", "p3:c2:"}));
}

}  // namespace
}  // namespace qavo::test
