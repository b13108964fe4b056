// What each caller reaches: its allocations, the one partition an
// identifier names for it, and stored allocations by identifier.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "model/error_kinds.h"
#include "server/handlers/listing_order.h"
#include "testing/server/tenants_testing.h"

namespace qavo::test {
namespace {

using CallerReachTest = HandlersTest;

// Each row runs the whole path from the "user_id" of the call to the listed allocations. Carol's
// row pins that a stored user without allocations gets an empty list and not an error.
// SortedAllocationIDTexts gives the fixed order that the comparison needs.
TEST_F(CallerReachTest, AnAdministratorReachesEveryAllocationAUserOnlyItsOwn) {
  struct Case {
    std::string caller;
    std::vector<std::string> allocations;
  };
  const Case cases[] = {
      {"admin", {"al1", "al2", "al3"}},
      {"alice", {"al1"}},
      {"bob", {"al2"}},
      {"carol", {}},
      // Outside secure mode an unknown caller is served as an administrator.
      {"mallory", {"al1", "al2", "al3"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.caller);
    const Result<AllocationStates> allocations = server().callers().CallerAllocations(As(c.caller));
    ASSERT_TRUE(allocations) << allocations.error().message();
    EXPECT_EQ(SortedAllocationIDTexts(*allocations), c.allocations);
  }
}

// "p1" lies in both al1 and al2, so the rows show one identifier giving three outcomes: alice gets
// the al1 key, bob the al2 key, and the administrator, who reaches both, is refused. Alice asking
// for "p3", which the administrator finds in al2, gets the same message as for the "p9" nobody
// finds, so the answer does not tell her that it exists elsewhere.
TEST_F(CallerReachTest, APartitionIdentifierResolvesOnlyInTheCallersAllocations) {
  struct Case {
    std::string caller;
    std::string partition;
    std::string allocation;  // empty: refused
    Refused refused;
  };
  const Case cases[] = {
      {"alice", "p1", "al1", {}},
      {"bob", "p1", "al2", {}},
      {"admin", "p3", "al2", {}},
      {"admin", "p1", "", {"same partition \"p1\" found in 2 different allocations", nullptr}},
      {"alice", "p3", "", {"partition \"p3\" is unknown", &ErrEntityIsNotFound}},
      {"bob", "p2", "", {"partition \"p2\" is unknown", &ErrEntityIsNotFound}},
      {"carol", "p1", "", {"partition \"p1\" is unknown", &ErrEntityIsNotFound}},
      {"admin", "p9", "", {"partition \"p9\" is unknown", &ErrEntityIsNotFound}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.caller + " " + c.partition);
    const Result<AllocationPartitionID> key =
        server().callers().GetAllocatedPartition(As(c.caller), PartitionID(c.partition));
    if (c.allocation.empty()) {
      ExpectRefused(key, c.refused);
    } else {
      ASSERT_TRUE(key) << key.error().message();
      // Both halves of the key are compared, as the partition identifier alone would not show
      // which allocation was chosen.
      EXPECT_EQ(*key, (AllocationPartitionID{AllocationID(c.allocation), PartitionID(c.partition)}));
    }
  }
}

// Alice looks up al2, which is not among her own allocations, to show that the lookup does not
// depend on who calls.
TEST_F(CallerReachTest, AnAllocationIsLookedUpByItsIdentifier) {
  const Result<AllocationState> found = server().callers().LookupAllocation(As("alice"), AllocationID("al2"));
  ASSERT_TRUE(found) << found.error().message();
  ASSERT_TRUE(found->spec);
  EXPECT_EQ(found->spec->cluster_id(), "c2");

  ExpectRefused(server().callers().LookupAllocation(As("admin"), AllocationID("")),
                {"allocation \"\" is invalid", &ErrEntityIsInvalid});
  ExpectRefused(server().callers().LookupAllocation(As("admin"), AllocationID("al9")),
                {"allocation \"al9\" is unknown", &ErrEntityIsNotFound});
  // Two lookups were refused above but one event is expected: the empty identifier is turned away
  // before the search, so only "al9" is logged.
  const auto failed = log_.Events("lookup_allocation_failed");
  ASSERT_EQ(failed.size(), 1u);
  EXPECT_EQ(failed[0]["detail"]["allocation_id"], "al9");
}

}  // namespace
}  // namespace qavo::test
