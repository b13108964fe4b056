/*
 * Turns identifiers, sizes and causes into errors, with one fixed sentence for each situation.
 * Three routes lead to a result: KindMessage makes an error of the kind it is given, FailedOn
 * wraps a cause and takes on that cause's kinds, and a bare Error has no kind at all. Identifiers
 * reach the text through QuotedID, or through the same cut without quotes, so kMaxEchoedIDBytes
 * bounds them on each route. Nothing is kept between calls, and deciding that the situation really
 * holds is left to the caller.
 */
#include "model/error_builders.h"

#include <fmt/format.h>
#include <fmt/ranges.h>

#include "base/error/kind_message.h"
#include "base/error/status_error.h"
#include "base/text/cut_text.h"
#include "base/text/quote.h"
#include "model/error_kinds.h"

namespace qavo {
namespace {

// "agent "a1" is unknown": the entity word, the quoted identifier and the
// kind's text, of that kind.
Error EntityIs(std::string_view entity, std::string_view id, const ErrorKind& kind) {
  // KindMessage hands the kind's text to the format as argument 0 and the values after it as 1, 2
  // and so on. Here the kind's text comes last, so the places are numbered; fmt doesn't allow
  // numbered and plain {} places in one string.
  return KindMessage(kind, "{1} {2} {0}", entity, QuotedID(id));
}

// "can't insert agent "a1": <cause>": the named kind's text, what failed and
// the cause, wrapping the cause only.
Error FailedOn(const ErrorKind& named, std::string_view subject, const Error& cause) {
  // The named kind lends its text only and isn't passed to Wrap, so a failed insert caused by an
  // unknown agent tests as not found, not as "can't insert". A cause of no kind gives a failure of
  // no kind. Wrapping the named kind as well would change what callers can test for.
  return Error::Wrap(fmt::format("{} {}: {}", named.text(), subject, StatusErrorText(cause)), cause);
}

// Makes the subject for FailedOn. The entity may be a phrase, such as "partitions in allocation";
// only the identifier after it is quoted and cut.
std::string Entity(std::string_view entity, std::string_view id) { return fmt::format("{} {}", entity, QuotedID(id)); }

// The two names are cut separately, so a long old name can't push the new one out of the message.
std::string Renaming(std::string_view entity, std::string_view id, std::string_view new_id) {
  return fmt::format("{} {} to {}", entity, QuotedID(id), QuotedID(new_id));
}

}  // namespace

// Cutting comes before quoting, so the limit counts the identifier's own bytes and the cut can't
// split an escape or lose the closing quote. An identifier of 256 bytes is shown whole; one of 260
// shows its first 256 bytes and "..." inside the quotes. Escapes can still make the shown text
// longer than the limit.
std::string QuotedID(std::string_view id) { return Quote(CutText(id, kMaxEchoedIDBytes)); }

Error ErrAgentNotFound(const AgentID& agent) { return EntityIs("agent", agent.String(), ErrEntityIsNotFound); }
Error ErrAgentAlreadyExists(const AgentID& agent) { return EntityIs("agent", agent.String(), ErrEntityAlreadyExists); }
Error ErrAgentNameIsInvalid(const AgentID& agent) { return EntityIs("agent", agent.String(), ErrEntityIsInvalid); }
// Gives the same text and kind as an invalid name, so the error alone doesn't tell the two apart.
Error ErrAgentStateIsInvalid(const AgentID& agent) { return EntityIs("agent", agent.String(), ErrEntityIsInvalid); }

Error ErrAgentFailedToInsert(const AgentID& agent, const Error& cause) {
  return FailedOn(ErrEntityCannotBeInserted, Entity("agent", agent.String()), cause);
}
Error ErrAgentFailedToRemove(const AgentID& agent, const Error& cause) {
  return FailedOn(ErrEntityCannotBeRemoved, Entity("agent", agent.String()), cause);
}
Error ErrAgentFailedToRename(const AgentID& agent, const AgentID& new_agent, const Error& cause) {
  return FailedOn(ErrEntityCannotBeRenamed, Renaming("agent", agent.String(), new_agent.String()), cause);
}
Error ErrAgentsFailedToList(const Error& cause) { return FailedOn(ErrEntitiesFailedToList, "agents", cause); }

Error ErrAgentsNotReachable(const std::vector<std::string>& agents) {
  // fmt::join keeps a view of its range, not a copy, so the cut texts need a named vector that
  // outlives the formatting.
  std::vector<std::string> cut;
  cut.reserve(agents.size());
  for (const std::string& agent : agents) cut.push_back(CutText(agent, kMaxEchoedIDBytes));
  // The names are joined without quotes, unlike identifiers in the other messages. An empty list
  // leaves nothing before the space, giving " not reachable". The byte limit applies to each name,
  // not to the joined list.
  return KindMessage(ErrEntityNotReachable, "{1} {0}", fmt::join(cut, ","));
}

Error ErrAgentAlreadyInCluster(const AgentID& agent, const ClusterID& cluster) {
  // Plain {} places take the arguments in order, so the text of ErrInvalidArgument opens the
  // message. "already exists" is passed as ordinary text: the result doesn't match
  // ErrEntityAlreadyExists.
  return KindMessage(ErrInvalidArgument, "{}: agent {} {} in the cluster {}", QuotedID(agent.String()),
                     ErrEntityAlreadyExists.text(), QuotedID(cluster.String()));
}

Error ErrAgentInAllocation(const AgentID& agent, const AllocationID& allocation, const ClusterID& cluster) {
  // As in ErrAgentAlreadyInCluster, "already exists" is wording only and the error tests as an
  // invalid argument.
  return KindMessage(ErrInvalidArgument, "{}: agent {} {} in the allocation {} in cluster {}", QuotedID(agent.String()),
                     ErrEntityAlreadyExists.text(), QuotedID(allocation.String()), QuotedID(cluster.String()));
}

Error ErrAgentNotInCluster(const AgentID& agent, const ClusterID& cluster) {
  // The kind's text falls in the middle, `agent "a1" is unknown in the cluster "c1"`, hence the
  // numbered places. This is of the same kind as ErrAgentNotFound, so a caller testing for not
  // found catches both.
  return KindMessage(ErrEntityIsNotFound, "agent {1} {0} in the cluster {2}", QuotedID(agent.String()),
                     QuotedID(cluster.String()));
}

Error ErrClusterNotFound(const ClusterID& cluster) {
  return EntityIs("cluster", cluster.String(), ErrEntityIsNotFound);
}
Error ErrClusterAlreadyExists(const ClusterID& cluster) {
  return EntityIs("cluster", cluster.String(), ErrEntityAlreadyExists);
}
Error ErrClusterNameIsInvalid(const ClusterID& cluster) {
  return EntityIs("cluster", cluster.String(), ErrEntityIsInvalid);
}
Error ErrClusterFailedToInsert(const ClusterID& cluster, const Error& cause) {
  return FailedOn(ErrEntityCannotBeInserted, Entity("cluster", cluster.String()), cause);
}
Error ErrClusterFailedToRemove(const ClusterID& cluster, const Error& cause) {
  return FailedOn(ErrEntityCannotBeRemoved, Entity("cluster", cluster.String()), cause);
}
Error ErrClusterFailedToRename(const ClusterID& cluster, const ClusterID& new_cluster, const Error& cause) {
  return FailedOn(ErrEntityCannotBeRenamed, Renaming("cluster", cluster.String(), new_cluster.String()), cause);
}
Error ErrClustersFailedToList(const Error& cause) { return FailedOn(ErrEntitiesFailedToList, "clusters", cause); }

Error ErrClusterNotEmpty(const ClusterID& cluster, const PartitionID& partition) {
  return KindMessage(ErrInvalidArgument, "{}: cluster {} has still partition {}", QuotedID(cluster.String()),
                     QuotedID(partition.String()));
}

Error ErrClusterTestIsRunning(const ClusterID& cluster) {
  // "is busy" comes from the kind; the reason after the colon is plain text that can't be tested
  // with Is.
  return KindMessage(ErrEntityIsBusy, "cluster {1} {0}: a cluster test is running", QuotedID(cluster.String()));
}

Error ErrAllocationNotFound(const AllocationID& allocation) {
  return EntityIs("allocation", allocation.String(), ErrEntityIsNotFound);
}
Error ErrAllocationAlreadyExists(const AllocationID& allocation) {
  return EntityIs("allocation", allocation.String(), ErrEntityAlreadyExists);
}
Error ErrAllocationNameIsInvalid(const AllocationID& allocation) {
  return EntityIs("allocation", allocation.String(), ErrEntityIsInvalid);
}
Error ErrAllocationFailedToInsert(const AllocationID& allocation, const Error& cause) {
  return FailedOn(ErrEntityCannotBeInserted, Entity("allocation", allocation.String()), cause);
}
Error ErrAllocationFailedToUpdate(const AllocationID& allocation, const Error& cause) {
  return FailedOn(ErrEntityCannotBeUpdated, Entity("allocation", allocation.String()), cause);
}
Error ErrAllocationsFailedToList(const Error& cause) { return FailedOn(ErrEntitiesFailedToList, "allocations", cause); }

Error ErrAllocationSizeMissing() {
  return KindMessage(ErrInvalidArgument, "{}: allocation size is missing in the requirements");
}

Error ErrAllocationSizeIsNegative(std::int64_t size) {
  // The size is printed as given, with no check here. Since the text asks for a positive size, it
  // also reads properly for zero.
  return KindMessage(ErrInvalidArgument, "{}: allocation size must be positive but was {}", size);
}

Error ErrNoFreeAllocationsWithSize(std::int64_t size, const ClusterID& cluster) {
  // An empty cluster stands for no cluster named; without this branch the message would end in a
  // pair of empty quotes. The opening "no free" is the kind's text, so size 8 gives "no free
  // allocation of size 8 available".
  if (cluster.String().empty()) return KindMessage(ErrEntitiesExhausted, "{} allocation of size {} available", size);
  return KindMessage(ErrEntitiesExhausted, "{} allocation of size {} available in the cluster {}", size,
                     QuotedID(cluster.String()));
}

Error ErrPartitionNotFound(const PartitionID& partition) {
  return EntityIs("partition", partition.String(), ErrEntityIsNotFound);
}
Error ErrPartitionAlreadyExists(const PartitionID& partition) {
  return EntityIs("partition", partition.String(), ErrEntityAlreadyExists);
}
Error ErrPartitionNameIsInvalid(const PartitionID& partition) {
  return EntityIs("partition", partition.String(), ErrEntityIsInvalid);
}
Error ErrPartitionIsNotActive(const PartitionID& partition) {
  return EntityIs("partition", partition.String(), ErrEntityIsNotActive);
}
Error ErrAllocatedPartitionFailedToInsert(const AllocationPartitionID& partition, const Error& cause) {
  // The key's text holds both parts: partition p1 in allocation al1 shows as "p1(al1)", or as "p1"
  // when the allocation is empty. It is cut as one string, so a long partition name can leave the
  // allocation out of the message.
  return FailedOn(ErrEntityCannotBeInserted, Entity("partition", partition.String()), cause);
}
Error ErrAllocatedPartitionFailedToUpdate(const AllocationPartitionID& partition, const Error& cause) {
  return FailedOn(ErrEntityCannotBeUpdated, Entity("partition", partition.String()), cause);
}
Error ErrAllPartitionsFailedToList(const Error& cause) {
  return FailedOn(ErrEntitiesFailedToList, "partitions", cause);
}
Error ErrAllocatedPartitionsFailedToList(const AllocationID& allocation, const Error& cause) {
  return FailedOn(ErrEntitiesFailedToList, Entity("partitions in allocation", allocation.String()), cause);
}

Error ErrPartitionInCluster(const PartitionID& partition, const ClusterID& cluster) {
  // Made from text alone, with neither kind nor cause, so a caller can't recognise this error with
  // Is.
  return Error(
      fmt::format("partition {} exists in the cluster {}", QuotedID(partition.String()), QuotedID(cluster.String())));
}

Error ErrPartitionNotUnique(const PartitionID& partition, int allocations) {
  return Error(
      fmt::format("same partition {} found in {} different allocations", QuotedID(partition.String()), allocations));
}

Error ErrPartitionAlreadyExistsInAllocation(const PartitionID& partition, const AllocationID& allocation) {
  // Both paths give the same kind, so callers needn't care whether an allocation was named.
  if (allocation.String().empty()) return ErrPartitionAlreadyExists(partition);
  return KindMessage(ErrEntityAlreadyExists, "partition {1} {0} in allocation {2}", QuotedID(partition.String()),
                     QuotedID(allocation.String()));
}

Error ErrPartitionCannotBeCreatedWithAgentsOutsidePartition(const PartitionID& partition,
                                                            const AllocationID& allocation) {
  // "can't create" is the kind's text, and the quoted partition follows it directly, without the
  // word "partition".
  return KindMessage(ErrEntityFailedToCreate, "{} {}: some agents are not part of the allocation {}",
                     QuotedID(partition.String()), QuotedID(allocation.String()));
}

Error ErrPartitionRequirementsMissingAllocationID() {
  return KindMessage(ErrInvalidArgument, "{}: missing allocation ID");
}

Error ErrPartitionRequirementsMissingSize() {
  return KindMessage(ErrInvalidArgument, "{}: partition size must be given for allocating a partition");
}

Error ErrPartitionSizeIsNegative(std::int64_t size) {
  return KindMessage(ErrInvalidArgument, "{}: partition size must be positive but was {}", size);
}

Error ErrNoFreePartitionsWithSize(std::int64_t size, const AllocationID& allocation) {
  if (allocation.String().empty()) {
    return KindMessage(ErrEntitiesExhausted, "{} partition of size {} found for the specified routing", size);
  }
  return KindMessage(ErrEntitiesExhausted, "{} partition of size {} found for the specified routing in allocation {}",
                     size, QuotedID(allocation.String()));
}

Error ErrUserNotFound(const UserID& user) { return EntityIs("user", user.String(), ErrEntityIsNotFound); }
Error ErrUserAlreadyExists(const UserID& user) { return EntityIs("user", user.String(), ErrEntityAlreadyExists); }
Error ErrUserNameIsInvalid(const UserID& user) { return EntityIs("user", user.String(), ErrEntityIsInvalid); }
Error ErrUserFailedToInsert(const UserID& user, const Error& cause) {
  return FailedOn(ErrEntityCannotBeInserted, Entity("user", user.String()), cause);
}
Error ErrUsersFailedToList(const Error& cause) { return FailedOn(ErrEntitiesFailedToList, "users", cause); }
Error ErrUserAllocationsFailedToList(const UserID& user, const Error& cause) {
  return FailedOn(ErrEntitiesFailedToList, Entity("allocations for user", user.String()), cause);
}

Error ErrUserAlreadyInAllocation(const UserID& user, const AllocationID& allocation) {
  return KindMessage(ErrInvalidArgument, "{}: user {} is already assigned to allocation {}", QuotedID(user.String()),
                     QuotedID(allocation.String()));
}

Error ErrUserNotInAllocation(const UserID& user, const AllocationID& allocation) {
  // The opposite case, ErrUserAlreadyInAllocation, is an invalid argument while this one is
  // permission denied, so a caller handling both has to test two kinds.
  return KindMessage(ErrEntityPermissionDenied, "{}: user {} is not assigned to allocation {}", QuotedID(user.String()),
                     QuotedID(allocation.String()));
}

Error ErrUserHasNoAllocation(const UserID& user) {
  return KindMessage(ErrEntityPermissionDenied, "{}: user {} is not assigned to an allocation",
                     QuotedID(user.String()));
}

Error ErrUserFailedToRemoveOwnID() { return KindMessage(ErrEntityPermissionDenied, "{}: can't remove own user"); }

Error ErrProtoRequestIsNil(std::string_view message_name) {
  // The name goes in neither quoted nor cut. The "protos." prefix is fixed text, so the name must
  // come without its package.
  return KindMessage(ErrEntityIsInvalid, "{}: *protos.{} request is nil", message_name);
}

}  // namespace qavo
