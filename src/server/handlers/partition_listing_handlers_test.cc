// The partition listings: what each caller sees, in which order, and the
// listed QCUoF server version.
#include <gtest/gtest.h>

#include <ctime>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "model/error_kinds.h"
#include "qavoadmin.pb.h"
#include "qavouser.pb.h"
#include "testing/process/file_testing.h"
#include "testing/server/partition_listing_testing.h"
#include "testing/server/tenants_testing.h"

namespace qavo::test {
namespace {

// "id:cluster:version" of each listed partition, in order.
template <typename Reply>
std::vector<std::string> Listed(const Reply& reply) {
  std::vector<std::string> listed;
  for (const yorngrpc::Partition& partition : reply.partitions()) {
    // A partition without a version leaves a trailing colon, as in "p1:c2:", so an unset version
    // can be told apart from "latest".
    listed.push_back(partition.id() + ":" + partition.spec().cluster_id() + ":" + partition.qcuof_server_version());
  }
  return listed;
}

// The record of p2 has no version of its own. ListPartitions fills in "latest" for it, while
// ListAllPartitions leaves it empty.
const std::vector<std::string> kAliceListed = {"p1:c1:0.9", "p2:c1:latest"};

// Keeps the readable listing and the written bytes of one call together, so a test can check both
// what was listed and whether a later call reused the bytes.
class PartitionListingTest : public HandlersTest {
 protected:
  // One call's listing as gRPC sends it: what it lists and its bytes.
  struct Sent {
    std::vector<std::string> listed;
    WrittenListing written;
  };

  // Lists the partitions of `caller` (of `allocation`, when named) and
  // writes the listing as gRPC sends it; the bytes must be its message's.
  Sent ListAndSend(std::string_view caller, const std::string& allocation = "") {
    yorngrpc::ListPartitionsRequest request;
    request.set_allocation_id(allocation);
    const Result<PartitionListing> listing = server().ListPartitions(As(caller), request);
    // EXPECT and an early return stand in for ASSERT, which GoogleTest allows only in functions
    // returning void. After a failed call the test goes on with an empty Sent.
    EXPECT_TRUE(listing) << listing.error().message();
    if (!listing) return {};
    const yorngrpc::ListPartitionsReply message = listing->Message();
    Sent sent{Listed(message), WrittenForGrpc(*listing)};
    EXPECT_EQ(sent.written.bytes, message.SerializeAsString());
    return sent;
  }
};

// Each listing is sent twice in a row, the second time from the bytes of
// the first, between listings of other callers and allocations.
TEST_F(PartitionListingTest, EachCallerListsThePartitionsOfItsOwnAllocations) {
  struct Case {
    std::string caller;
    std::string allocation;
    std::vector<std::string> listed;
  };
  // The two alice rows ask differently but come to the same allocation list, {al1}, and so to the
  // same key for written bytes. The last row asks again after listings for other allocations,
  // which must not have replaced her answer with theirs.
  const Case cases[] = {
      {"alice", "", kAliceListed},
      {"alice", "al1", kAliceListed},
      {"bob", "", {"p1:c2:latest", "p3:c2:latest"}},
      {"carol", "", {}},
      {"admin", "al3", {}},
      {"admin", "al2", {"p1:c2:latest", "p3:c2:latest"}},
      {"admin", "", {"p1:c1:0.9", "p1:c2:latest", "p2:c1:latest", "p3:c2:latest"}},
      {"alice", "", kAliceListed},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.caller + " " + c.allocation);
    EXPECT_EQ(ListAndSend(c.caller, c.allocation).listed, c.listed);
    EXPECT_EQ(ListAndSend(c.caller, c.allocation).listed, c.listed);
  }
}

TEST_F(PartitionListingTest, ARepeatedListingSendsTheBytesOfTheFirstWithoutEncodingThemAgain) {
  const Sent first = ListAndSend("alice");
  const Sent again = ListAndSend("alice");
  // Equal bytes would also come from encoding the same records twice, so the starts are compared
  // as well.
  EXPECT_EQ(again.written.bytes, first.written.bytes);
  EXPECT_EQ(again.written.starts, first.written.starts);

  // Two listings handed out before either is sent are encoded once.
  const Result<PartitionListing> one = server().ListPartitions(As("bob"), {});
  const Result<PartitionListing> other = server().ListPartitions(As("bob"), {});
  ASSERT_TRUE(one && other);
  const WrittenListing sent = WrittenForGrpc(*one);
  const WrittenListing resent = WrittenForGrpc(*other);
  EXPECT_EQ(resent.bytes, sent.bytes);
  EXPECT_EQ(resent.starts, sent.starts);
}

// Alice's listing, sent and sent again from its bytes, then each change of
// the store, its file or her allocations: the next listing shows it.
TEST_F(PartitionListingTest, TheListingAfterAChangeShowsIt) {
  const std::string tenants = TestData("tenants.json");
  struct Case {
    std::string name;
    // Returns void because the changes use ASSERT inside. A failed ASSERT leaves just the lambda,
    // and the case still goes on to its final listing.
    std::function<void()> change;
    std::vector<std::string> listed;
  };
  const AllocationPartitionID p1{AllocationID("al1"), PartitionID("p1")};
  const AllocationPartitionID p2{AllocationID("al1"), PartitionID("p2")};
  // The expected lists follow identifier order, so a new p0 comes before p1, and al2's p1 and p3
  // fall in among al1's partitions. In the last case p1 is already stored in al1, so the insert is
  // refused and the listing stays as it was.
  const Case cases[] = {
      {"a partition created",
       [&] { ASSERT_TRUE(store().InsertPartition({AllocationID("al1"), PartitionID("p0")}, Partition("c1"))); },
       {"p0:c1:latest", "p1:c1:0.9", "p2:c1:latest"}},
      {"a partition deleted", [&] { ASSERT_TRUE(store().DeletePartition(p2)); }, {"p1:c1:0.9"}},
      {"a partition changed",
       [&] { ASSERT_TRUE(store().UpdatePartition(p2, Partition("c9", yorngrpc::PS_ACTIVE))); },
       {"p1:c1:0.9", "p2:c9:latest"}},
      {"an allocation added for the caller",
       [&] { ASSERT_TRUE(store().UpdateUser(UserID("alice"), User(yorngrpc::UR_USER, {"al1", "al2"}))); },
       {"p1:c1:0.9", "p1:c2:latest", "p2:c1:latest", "p3:c2:latest"}},
      {"an allocation removed from the caller",
       [&] { ASSERT_TRUE(store().UpdateUser(UserID("alice"), User(yorngrpc::UR_USER, {}))); },
       {}},
      {"a hand edit of the same size and time",
       [&] {
         std::string edited = tenants;
         // Replaces five characters, quotes included, with five others, so the text keeps its
         // length.
         edited.replace(edited.find("\"0.9\""), 5, "\"0.8\"");
         // Read before SetState writes the edited text and put back afterwards. With size and time
         // both unchanged, neither can reveal the edit.
         const timespec modified = ModifiedTime(path_);
         SetState(edited);
         SetModifiedTime(path_, modified);
       },
       {"p1:c1:0.8", "p2:c1:latest"}},
      {"a refused change", [&] { ASSERT_FALSE(store().InsertPartition(p1, Partition("c9"))); }, kAliceListed},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Starts each case from the same state, so no case depends on the changes of the one before.
    SetState(tenants);
    const Sent first = ListAndSend("alice");
    ASSERT_EQ(first.listed, kAliceListed);
    // Proves that reuse is working before the change. Without this, a case could pass merely
    // because nothing was ever reused.
    ASSERT_EQ(ListAndSend("alice").written.starts, first.written.starts);
    c.change();
    // The handler looks written bytes up by store revision and allocation list. If a change
    // altered neither, the old listing would come back here.
    EXPECT_EQ(ListAndSend("alice").listed, c.listed);
  }
}

TEST_F(PartitionListingTest, AnAdministratorListsOneIdentifierOfTwoAllocationsTwice) {
  const auto listing = server().ListPartitions(As("admin"), {});
  ASSERT_TRUE(listing) << listing.error().message();
  const yorngrpc::ListPartitionsReply reply = listing->Message();
  const std::vector<std::string> listed = Listed(reply);
  // Stops the test before the indexing below could run past a shorter listing.
  ASSERT_EQ(listed.size(), 4u);
  // The first two entries share the identifier p1 and differ by cluster; either order is accepted
  // here.
  EXPECT_EQ(std::vector<std::string>(listed.begin(), listed.begin() + 2),
            (listed[0] == "p1:c1:0.9" ? std::vector<std::string>{"p1:c1:0.9", "p1:c2:latest"}
                                      : std::vector<std::string>{"p1:c2:latest", "p1:c1:0.9"}));
  EXPECT_EQ(listed[2], "p2:c1:latest");
  EXPECT_EQ(listed[3], "p3:c2:latest");
  // A partition in the removed state is still listed.
  EXPECT_EQ(reply.partitions(3).ready_state(), yorngrpc::PS_REMOVED);
  EXPECT_EQ(WrittenForGrpc(*listing).bytes, reply.SerializeAsString());
}

TEST_F(PartitionListingTest, AListingKeepsTheRecordsItWasReadFromWhileTheStoreChanges) {
  const auto listing = server().ListPartitions(As("alice"), {});
  ASSERT_TRUE(listing) << listing.error().message();
  const std::string before = listing->Message().SerializeAsString();

  // Changes one listed record and deletes the other while the listing is still held, before its
  // bytes are first written.
  ASSERT_TRUE(store().UpdatePartition({AllocationID("al1"), PartitionID("p2")}, Partition("c9", yorngrpc::PS_ACTIVE)));
  ASSERT_TRUE(store().DeletePartition({AllocationID("al1"), PartitionID("p1")}));
  EXPECT_EQ(Listed(listing->Message()), (std::vector<std::string>{"p1:c1:0.9", "p2:c1:latest"}));
  // These bytes are written after both changes, so they match only if they come from the snapshot
  // the listing holds and not from the current store.
  EXPECT_EQ(WrittenForGrpc(*listing).bytes, before);

  const auto after = server().ListPartitions(As("alice"), {});
  ASSERT_TRUE(after) << after.error().message();
  EXPECT_EQ(Listed(after->Message()), std::vector<std::string>{"p2:c9:latest"});
}

TEST_F(PartitionListingTest, AnAllocationOfAnotherUserIsNotFound) {
  // The administrator can list al2, yet alice gets the same error for it as for al9, because the
  // handler looks a named allocation up among the caller's own.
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
  // ListAllPartitions sorts by partition identifier alone, so the two p1 records compare equal and
  // may come in either order. The swap settles them before the comparison.
  if (listed[0] != "p1:c1:0.9") std::swap(listed[0], listed[1]);
  EXPECT_EQ(listed, (std::vector<std::string>{"p1:c1:0.9", "p1:c2:", "p2:c1:", "p3:c2:"}));
}

}  // namespace
}  // namespace qavo::test
