// Who is calling, and what the caller may reach: its allocations and the
// partitions in them.
#include "server/authorization/caller_reach.h"

#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "model/error_builders.h"
#include "model/error_kinds.h"
#include "qavouser.pb.h"
#include "server/authorization/call_metadata.h"
#include "server/handlers/listing_order.h"

namespace qavo {
namespace {

// Outside secure mode a caller that names no user, a blank one or one that
// is not stored is served as an administrator: these are the errors of
// those three cases.
bool NamesNoStoredUser(const Error& err) { return Is(err, ErrEntityIsNotFound) || Is(err, ErrEntityIsInvalid); }

// The spec must be created before the role is set, as a new UserState is not relied on to hold
// one. No allocations are listed, since an administrator's reach comes from the role and not from
// this list.
UserState ImpersonatedAdministrator() {
  UserState administrator;
  administrator.spec.emplace();
  administrator.spec->set_user_role(yorngrpc::UR_ADMIN);
  return administrator;
}

// Used for logging; a record without a spec gives an empty list.
std::vector<std::string> AllocationsOf(const UserState& user) {
  if (!user.spec) return {};
  return {user.spec->allocation_ids().begin(), user.spec->allocation_ids().end()};
}

std::vector<std::string> KeyTexts(const std::vector<AllocationPartitionID>& keys) {
  std::vector<std::string> texts;
  texts.reserve(keys.size());
  for (const AllocationPartitionID& key : keys) texts.push_back(key.String());
  return texts;
}

}  // namespace

CallerReach::CallerReach(Storage& storage, bool secure, LoggerPtr log)
    : storage_(storage), secure_mode_(secure), log_(std::move(log)) {}

// Works in two steps, each with its own fallback outside secure mode: first the identifier is read
// from the metadata, then its record from the store. In secure mode a failure of either step
// refuses the call.
Result<Caller> CallerReach::GetUserFromContext(const Context& ctx) {
  Caller caller;
  if (Result<UserID> read = GetUserIDFromMetadata(ctx, secure_mode_)) {
    caller.id = std::move(*read);
  } else if (secure_mode_ || !NamesNoStoredUser(read.error())) {
    // The identifier could not be read, so `caller.id` is still empty and is logged as such.
    logger(ctx).Error("getUserFromContext", "user_id", caller.id.String(), "error", read.error());
    return Fail(read.error());
  }

  // Outside secure mode the identifier may still be empty here, when the metadata named none. The
  // store is asked all the same, and a not-found or invalid answer leads to the administrator
  // branch below.
  if (Result<UserState> record = storage_.GetUser(caller.id)) {
    caller.record = std::move(*record);
  } else if (!secure_mode_ && NamesNoStoredUser(record.error())) {
    // Only the record is replaced. `caller.id` keeps what the call named, so an unknown "mallory"
    // is logged under that name with an administrator's record.
    logger(ctx).Debug4("getUserFromContext", "impersonate_user_as_admin");
    caller.record = ImpersonatedAdministrator();
  } else {
    logger(ctx).Error("getUserFromContext", "user_id", caller.id.String(), "error", record.error());
    return Fail(record.error());
  }

  logger(ctx).Notice("getUserFromContext", "user_id", caller.id.String(), "user_is_admin", caller.record.IsAdmin(),
                     "user_allocations", AllocationsOf(caller.record));
  return caller;
}

Result<AllocationStates> CallerReach::CallerAllocations(const Context& ctx) {
  const Result<Caller> caller = GetUserFromContext(ctx);
  if (!caller) return Fail(caller.error());
  return CallerAllocations(ctx, *caller);
}

// The role picks the store query: the whole list for an administrator, otherwise the list for
// `caller.id`. Taking the caller as an argument spares a second read of its record when it is
// already known.
Result<AllocationStates> CallerReach::CallerAllocations(const Context& ctx, const Caller& caller) {
  const bool admin = caller.record.IsAdmin();
  Result<AllocationStates> allocations = admin ? storage_.ListAllocations() : storage_.ListUserAllocations(caller.id);
  // An administrator's failure returns before the listing is logged; any other user's is logged
  // with its error first and returned further down.
  if (admin && !allocations) return Fail(allocations.error());
  // The identifiers are copied out as text for the log before the map is moved into the result.
  const std::vector<std::string> ids = allocations ? SortedAllocationIDTexts(*allocations) : std::vector<std::string>{};
  if (admin) {
    logger(ctx).Notice("listUserAllocations", "is_admin", true, "alllocations", ids);
  } else {
    const std::optional<Error> error = allocations ? std::nullopt : std::optional<Error>(allocations.error());
    logger(ctx).Notice("listUserAllocations", "is_admin", false, "alllocations", ids, "error", error);
  }
  if (!allocations) return Fail(allocations.error());
  return std::move(*allocations);
}

// An empty list is passed on as it comes from the store; it is GetAllocatedPartition that turns it
// into a not-found error.
Result<std::vector<AllocationPartitionID>> CallerReach::FindAllocatedPartitions(const Context& ctx,
                                                                                const PartitionID& id) {
  Result<Caller> caller = GetUserFromContext(ctx);
  if (!caller) return Fail(caller.error());
  const bool admin = caller->record.IsAdmin();
  // An administrator's search spans the allocations of everyone, so it can find several keys where
  // a user finds one: with "p1" in both al1 and al2, the administrator gets two keys and a user
  // holding only al1 gets one.
  Result<std::vector<AllocationPartitionID>> keys =
      admin ? storage_.GetAllocationIDsForPartition(id) : storage_.FindAllocatedPartitionsByID(caller->id, id);
  const std::optional<Error> error = keys ? std::nullopt : std::optional<Error>(keys.error());
  const std::vector<std::string> found = keys ? KeyTexts(*keys) : std::vector<std::string>{};
  if (admin) {
    logger(ctx).Notice("findAllocatedPartitions", "is_admin", true, "allocated_partitions", found, "error", error);
  } else {
    logger(ctx).Notice("findAllocatedPartitions", "user_id", caller->id.String(), "allocated_partitions", found,
                       "error", error);
  }
  return keys;
}

Result<AllocationPartitionID> CallerReach::GetAllocatedPartition(const Context& ctx, const PartitionID& id) {
  const Result<std::vector<AllocationPartitionID>> keys = FindAllocatedPartitions(ctx, id);
  if (!keys) return Fail(keys.error());
  if (keys->empty()) return Fail(ErrPartitionNotFound(id));
  // An identifier found in several allocations is refused and not resolved to the first key, since
  // nothing in the call says which partition is meant.
  if (keys->size() > 1) return Fail(ErrPartitionNotUnique(id, static_cast<int>(keys->size())));
  return keys->front();
}

// Searches the full stored list and not the caller's own. The empty identifier is refused before
// the store is read, so it leaves no "lookup_allocation_failed" record.
Result<AllocationState> CallerReach::LookupAllocation(const Context& ctx, const AllocationID& id) {
  if (id.IsUnspecified()) return Fail(ErrAllocationNameIsInvalid(id));
  Result<AllocationStates> allocations = storage_.ListAllocations();
  if (!allocations) return Fail(allocations.error());
  const auto stored = allocations->find(id);
  if (stored == allocations->end()) {
    logger(ctx).Info("lookup_allocation_failed", "allocation_id", id.String(), "allocations",
                     SortedAllocationIDTexts(*allocations));
    return Fail(ErrAllocationNotFound(id));
  }
  // `allocations` is a local copy of the result that ends here, so the one state is moved out of
  // it.
  return std::move(stored->second);
}

}  // namespace qavo
