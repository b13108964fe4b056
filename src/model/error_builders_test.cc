/*
 * Checks the builders' exact texts and the kinds their errors answer to. Most tests are tables of
 * BuilderCase rows handed to ExpectCases, which compares each message and then tries the error
 * against a list of kinds, so a builder that matches one kind too many fails just like one that
 * matches too few. The tables cover plain entity messages, wrapped failures, long identifiers and
 * messages with wording of their own; the last test follows kinds through several layers of
 * wrapping instead. A change to any wording here or in a kind's text has to be made in the
 * expected strings too.
 */
#include "model/error_builders.h"

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "model/error_kinds.h"
#include "qavoadmin.pb.h"

namespace qavo {
namespace {

// Each type has its own short identifier, so arguments passed in the wrong order show up in the
// message text.
const AgentID kAgent("a1");
const ClusterID kCluster("c1");
const AllocationID kAllocation("al1");
const PartitionID kPartition("p1");
const UserID kUser("u1");

// What a builder made: its text and the one kind it counts as (null for
// none). Every other kind, including one that the text names, must not
// match.
struct BuilderCase {
  Error error;
  std::string text;
  // Compared by address in ExpectCases, so it must point at the kind object itself, not at a copy
  // with the same text.
  const ErrorKind* kind;
};

// Uses EXPECT rather than ASSERT, so one failing row doesn't hide the rows after it.
void ExpectCases(const std::vector<BuilderCase>& cases) {
  // A kind expected by some row has to be listed here: one that is left out is never tried, and
  // its row would then only prove that the listed kinds don't match. Add new kinds to this list as
  // well.
  const ErrorKind* const all_kinds[] = {
      &ErrInvalidArgument,       &ErrEntityIsNotFound,      &ErrEntityIsInvalid,       &ErrEntityAlreadyExists,
      &ErrEntityFailedToCreate,  &ErrEntitiesFailedToList,  &ErrEntityCannotBeRemoved, &ErrEntityCannotBeInserted,
      &ErrEntityCannotBeRenamed, &ErrEntityCannotBeUpdated, &ErrEntitiesExhausted,     &ErrEntityPermissionDenied,
      &ErrAccessDenied,          &ErrEntityIsBusy,          &ErrEntityIsNotActive,     &ErrEntityNotReachable,
      &ErrNotImplemented,        &ErrNotSupported,          &ErrIncompatible,
  };
  for (const BuilderCase& c : cases) {
    EXPECT_EQ(c.error.message(), c.text);
    for (const ErrorKind* kind : all_kinds) {
      // Both sides are booleans, so this demands a match for the expected kind and a refusal for
      // the others. With a null c.kind the right side is false throughout, which is how a row says
      // "of no kind". The streamed text names the row and the kind, since one source line serves
      // them all.
      EXPECT_EQ(Is(c.error, *kind), kind == c.kind) << c.text << " / kind " << kind->text();
    }
  }
}

TEST(ErrorBuildersTest, EntityIsKind) {
  // These rows go through EntityIs, so they differ in the entity word, the identifier and the
  // kind's text. The two rows for an invalid agent name and an invalid agent state expect the same
  // result on purpose of the builders' shared kind. In the escape row the identifier holds a real
  // tab and real quotes, while the raw string expects them spelled as \t and \".
  ExpectCases({
      {ErrAgentNotFound(kAgent), R"(agent "a1" is unknown)", &ErrEntityIsNotFound},
      {ErrAgentAlreadyExists(kAgent), R"(agent "a1" already exists)", &ErrEntityAlreadyExists},
      {ErrAgentNameIsInvalid(kAgent), R"(agent "a1" is invalid)", &ErrEntityIsInvalid},
      {ErrAgentStateIsInvalid(kAgent), R"(agent "a1" is invalid)", &ErrEntityIsInvalid},
      {ErrClusterNotFound(kCluster), R"(cluster "c1" is unknown)", &ErrEntityIsNotFound},
      {ErrClusterAlreadyExists(kCluster), R"(cluster "c1" already exists)", &ErrEntityAlreadyExists},
      {ErrClusterNameIsInvalid(kCluster), R"(cluster "c1" is invalid)", &ErrEntityIsInvalid},
      {ErrAllocationNotFound(kAllocation), R"(allocation "al1" is unknown)", &ErrEntityIsNotFound},
      {ErrAllocationAlreadyExists(kAllocation), R"(allocation "al1" already exists)", &ErrEntityAlreadyExists},
      {ErrAllocationNameIsInvalid(kAllocation), R"(allocation "al1" is invalid)", &ErrEntityIsInvalid},
      {ErrPartitionNotFound(kPartition), R"(partition "p1" is unknown)", &ErrEntityIsNotFound},
      {ErrPartitionAlreadyExists(kPartition), R"(partition "p1" already exists)", &ErrEntityAlreadyExists},
      {ErrPartitionNameIsInvalid(kPartition), R"(partition "p1" is invalid)", &ErrEntityIsInvalid},
      {ErrPartitionIsNotActive(kPartition), R"(partition "p1" is not in ACTIVE state)", &ErrEntityIsNotActive},
      {ErrUserNotFound(kUser), R"(user "u1" is unknown)", &ErrEntityIsNotFound},
      {ErrUserAlreadyExists(kUser), R"(user "u1" already exists)", &ErrEntityAlreadyExists},
      {ErrUserNameIsInvalid(kUser), R"(user "u1" is invalid)", &ErrEntityIsInvalid},
      // Identifiers are quoted with escapes.
      {ErrAgentNotFound(AgentID("a\t\"1\"")), R"(agent "a\t\"1\"" is unknown)", &ErrEntityIsNotFound},
  });
}

TEST(ErrorBuildersTest, FailuresNameTheirKindButAreOfTheCause) {
  // The cause is about agent a9, not a1, so the subject and the cause can't be mistaken for each
  // other in the expected text. It has a kind, not found, that differs from the kinds the failure
  // builders name.
  const Error cause = ErrAgentNotFound(AgentID("a9"));
  const std::string why = R"(agent "a9" is unknown)";
  // This key prints as p1(al1). Its row uses the raw string delimiter R"*( because the expected
  // text contains a closing parenthesis followed by a quote, which would end a plain R"( string
  // early.
  const AllocationPartitionID key{kAllocation, kPartition};
  // Each message opens with the text of one kind, such as "can't insert", yet the expected kind is
  // that of the cause. Because ExpectCases also tries the named kind and wants no match, a builder
  // that wrapped both would fail here. The update row with an empty allocation shows the key's
  // text shrinking to "p1".
  ExpectCases({
      {ErrAgentFailedToInsert(kAgent, cause), R"(can't insert agent "a1": )" + why, &ErrEntityIsNotFound},
      {ErrAgentFailedToRemove(kAgent, cause), R"(can't remove agent "a1": )" + why, &ErrEntityIsNotFound},
      {ErrClusterFailedToInsert(kCluster, cause), R"(can't insert cluster "c1": )" + why, &ErrEntityIsNotFound},
      {ErrClusterFailedToRemove(kCluster, cause), R"(can't remove cluster "c1": )" + why, &ErrEntityIsNotFound},
      {ErrAllocationFailedToInsert(kAllocation, cause), R"(can't insert allocation "al1": )" + why,
       &ErrEntityIsNotFound},
      {ErrAllocationFailedToUpdate(kAllocation, cause), R"(can't update allocation "al1": )" + why,
       &ErrEntityIsNotFound},
      {ErrAllocatedPartitionFailedToInsert(key, cause), R"*(can't insert partition "p1(al1)": )*" + why,
       &ErrEntityIsNotFound},
      {ErrAllocatedPartitionFailedToUpdate({AllocationID(), kPartition}, cause),
       R"(can't update partition "p1": )" + why, &ErrEntityIsNotFound},
      {ErrUserFailedToInsert(kUser, cause), R"(can't insert user "u1": )" + why, &ErrEntityIsNotFound},
      {ErrAgentFailedToRename(kAgent, AgentID("a2"), cause), R"(can't rename agent "a1" to "a2": )" + why,
       &ErrEntityIsNotFound},
      {ErrClusterFailedToRename(kCluster, ClusterID("c2"), cause), R"(can't rename cluster "c1" to "c2": )" + why,
       &ErrEntityIsNotFound},
      {ErrAgentsFailedToList(cause), "can't list agents: " + why, &ErrEntityIsNotFound},
      {ErrClustersFailedToList(cause), "can't list clusters: " + why, &ErrEntityIsNotFound},
      {ErrAllocationsFailedToList(cause), "can't list allocations: " + why, &ErrEntityIsNotFound},
      {ErrAllPartitionsFailedToList(cause), "can't list partitions: " + why, &ErrEntityIsNotFound},
      {ErrUsersFailedToList(cause), "can't list users: " + why, &ErrEntityIsNotFound},
      {ErrAllocatedPartitionsFailedToList(kAllocation, cause), R"(can't list partitions in allocation "al1": )" + why,
       &ErrEntityIsNotFound},
      {ErrUserAllocationsFailedToList(kUser, cause), R"(can't list allocations for user "u1": )" + why,
       &ErrEntityIsNotFound},
      // A cause of no kind leaves the failure of no kind.
      {ErrAgentFailedToInsert(kAgent, Error("disk full")), R"(can't insert agent "a1": disk full)", nullptr},
  });
}

TEST(ErrorBuildersTest, LongIdentifiersAreCutInEveryMessage) {
  // Exactly at the limit, this must come through whole; it guards against cutting one byte too
  // early.
  const std::string at_limit(kMaxEchoedIDBytes, 'a');
  // Four bytes over the limit, 260 in all. The added letters differ from the rest, so any that
  // survived the cut would be easy to spot.
  const std::string past_limit = at_limit + "bbbb";
  // The dots stand inside the closing quote, because the identifier is cut first and quoted
  // afterwards.
  const std::string quoted_cut = "\"" + at_limit + "...\"";
  // One row or more for each way an identifier gets into a message: EntityIs, a failure's subject,
  // both names of a rename, a builder's own format and the unquoted join. In the join row only the
  // long name is cut, and "a2" after it stays whole.
  ExpectCases({
      {ErrAgentNotFound(AgentID(at_limit)), "agent \"" + at_limit + "\" is unknown", &ErrEntityIsNotFound},
      {ErrAgentNotFound(AgentID(past_limit)), "agent " + quoted_cut + " is unknown", &ErrEntityIsNotFound},
      {ErrUserFailedToInsert(UserID(past_limit), Error("disk full")), "can't insert user " + quoted_cut + ": disk full",
       nullptr},
      {ErrClusterFailedToRename(ClusterID(past_limit), ClusterID(past_limit), Error("no")),
       "can't rename cluster " + quoted_cut + " to " + quoted_cut + ": no", nullptr},
      {ErrPartitionAlreadyExistsInAllocation(PartitionID(past_limit), AllocationID(past_limit)),
       "partition " + quoted_cut + " already exists in allocation " + quoted_cut, &ErrEntityAlreadyExists},
      {ErrAgentsNotReachable({past_limit, "a2"}), at_limit + "...,a2 not reachable", &ErrEntityNotReachable},
  });
}

TEST(ErrorBuildersTest, OwnTexts) {
  // Rows with an empty ClusterID or AllocationID cover the branches that leave a clause out. The
  // large sizes would be changed by a pass through 32 bits: -4294967296 would become 0,
  // -2147483649 would become 2147483647, and 9223372036854775807, the largest 64-bit value, would
  // become -1. The last row uses the template form, where the descriptor's name is the bare
  // message name, so the yorngrpc package doesn't appear in the text.
  ExpectCases({
      {ErrAgentAlreadyInCluster(kAgent, kCluster), R"(invalid argument: agent "a1" already exists in the cluster "c1")",
       &ErrInvalidArgument},
      {ErrAgentInAllocation(kAgent, kAllocation, kCluster),
       R"(invalid argument: agent "a1" already exists in the allocation "al1" in cluster "c1")", &ErrInvalidArgument},
      {ErrAgentNotInCluster(kAgent, kCluster), R"(agent "a1" is unknown in the cluster "c1")", &ErrEntityIsNotFound},
      {ErrAgentsNotReachable({"a1", "a2"}), "a1,a2 not reachable", &ErrEntityNotReachable},
      {ErrAgentsNotReachable({}), " not reachable", &ErrEntityNotReachable},
      {ErrClusterNotEmpty(kCluster, kPartition), R"(invalid argument: cluster "c1" has still partition "p1")",
       &ErrInvalidArgument},
      {ErrClusterTestIsRunning(kCluster), R"(cluster "c1" is busy: a cluster test is running)", &ErrEntityIsBusy},
      {ErrPartitionInCluster(kPartition, kCluster), R"(partition "p1" exists in the cluster "c1")", nullptr},
      {ErrPartitionNotUnique(kPartition, 3), R"(same partition "p1" found in 3 different allocations)", nullptr},
      {ErrPartitionAlreadyExistsInAllocation(kPartition, kAllocation),
       R"(partition "p1" already exists in allocation "al1")", &ErrEntityAlreadyExists},
      {ErrPartitionAlreadyExistsInAllocation(kPartition, AllocationID()), R"(partition "p1" already exists)",
       &ErrEntityAlreadyExists},
      {ErrPartitionCannotBeCreatedWithAgentsOutsidePartition(kPartition, kAllocation),
       R"(can't create "p1": some agents are not part of the allocation "al1")", &ErrEntityFailedToCreate},
      {ErrPartitionRequirementsMissingAllocationID(), "invalid argument: missing allocation ID", &ErrInvalidArgument},
      {ErrPartitionRequirementsMissingSize(),
       "invalid argument: partition size must be given for allocating a partition", &ErrInvalidArgument},
      {ErrPartitionSizeIsNegative(-4), "invalid argument: partition size must be positive but was -4",
       &ErrInvalidArgument},
      {ErrAllocationSizeMissing(), "invalid argument: allocation size is missing in the requirements",
       &ErrInvalidArgument},
      {ErrAllocationSizeIsNegative(-1), "invalid argument: allocation size must be positive but was -1",
       &ErrInvalidArgument},
      {ErrNoFreeAllocationsWithSize(8, kCluster), R"(no free allocation of size 8 available in the cluster "c1")",
       &ErrEntitiesExhausted},
      {ErrNoFreeAllocationsWithSize(8, ClusterID()), "no free allocation of size 8 available", &ErrEntitiesExhausted},
      {ErrNoFreePartitionsWithSize(16, kAllocation),
       R"(no free partition of size 16 found for the specified routing in allocation "al1")", &ErrEntitiesExhausted},
      {ErrNoFreePartitionsWithSize(16, AllocationID()), "no free partition of size 16 found for the specified routing",
       &ErrEntitiesExhausted},
      // Sizes are 64-bit: values past 32 bits print as themselves.
      {ErrPartitionSizeIsNegative(-4294967296), "invalid argument: partition size must be positive but was -4294967296",
       &ErrInvalidArgument},
      {ErrAllocationSizeIsNegative(-2147483649),
       "invalid argument: allocation size must be positive but was -2147483649", &ErrInvalidArgument},
      {ErrNoFreeAllocationsWithSize(2147483648, ClusterID()), "no free allocation of size 2147483648 available",
       &ErrEntitiesExhausted},
      {ErrNoFreePartitionsWithSize(9223372036854775807, AllocationID()),
       "no free partition of size 9223372036854775807 found for the specified routing", &ErrEntitiesExhausted},
      {ErrUserAlreadyInAllocation(kUser, kAllocation),
       R"(invalid argument: user "u1" is already assigned to allocation "al1")", &ErrInvalidArgument},
      {ErrUserNotInAllocation(kUser, kAllocation),
       R"(permission denied: user "u1" is not assigned to allocation "al1")", &ErrEntityPermissionDenied},
      {ErrUserHasNoAllocation(kUser), R"(permission denied: user "u1" is not assigned to an allocation)",
       &ErrEntityPermissionDenied},
      {ErrUserFailedToRemoveOwnID(), "permission denied: can't remove own user", &ErrEntityPermissionDenied},
      {ErrProtoRequestIsNil<yorngrpc::CreateAgentRequest>(), "is invalid: *protos.CreateAgentRequest request is nil",
       &ErrEntityIsInvalid},
  });
}

TEST(ErrorBuildersTest, WrappedFailuresKeepEveryKindOfTheirChain) {
  // Three layers: the store's refusal, the allocation update, the caller.
  const Error refused = ErrUserNotInAllocation(kUser, kAllocation);
  // Adds "can't update" to the text but not to the kinds, which still come from the refusal
  // beneath.
  const Error update = ErrAllocationFailedToUpdate(kAllocation, refused);
  // Copying update's message into the new text carries no kind along; the second argument does
  // that. Without it the permission check below would fail although the message looked the same.
  const Error outer = Error::Wrap("change user: " + update.message(), update);
  // The kind sits two wraps down, so Is has to follow the whole chain and not just the nearest
  // cause.
  EXPECT_TRUE(Is(outer, ErrEntityPermissionDenied));
  // The middle layer's wording names this kind, but no error in the chain is of it.
  EXPECT_FALSE(Is(outer, ErrEntityCannotBeUpdated));
  // Each layer puts its words in front of its cause's message, so the text reads from the
  // outermost action to the innermost reason.
  EXPECT_EQ(
      outer.message(),
      R"(change user: can't update allocation "al1": permission denied: user "u1" is not assigned to allocation "al1")");
}

}  // namespace
}  // namespace qavo
