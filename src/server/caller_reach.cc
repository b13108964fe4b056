// What the caller may reach: its allocations and the partitions in them.
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "model/error_builders.h"
#include "server/listing_order.h"
#include "server/server.h"

namespace qavo {
namespace {

// Gives the keys as text for the log, in the order of `keys`; an empty list gives an empty list.
std::vector<std::string> KeyTexts(const std::vector<AllocationPartitionID>& keys) {
  std::vector<std::string> texts;
  texts.reserve(keys.size());
  for (const AllocationPartitionID& key : keys) texts.push_back(key.String());
  return texts;
}

}  // namespace

// Finds the caller first; when that fails, storage is not read and no listing is logged.
Result<AllocationStates> Server::CallerAllocations(const Context& ctx) {
  const Result<Caller> caller = GetUserFromContext(ctx);
  if (!caller) return Fail(caller.error());
  return CallerAllocations(ctx, *caller);
}

// An admin gets every stored allocation, another caller those that storage lists for its id. The
// outcome is logged before it is returned, except for an admin's failed listing, which returns at
// once.
Result<AllocationStates> Server::CallerAllocations(const Context& ctx, const Caller& caller) {
  const bool admin = caller.record.IsAdmin();
  Result<AllocationStates> allocations = admin ? storage_.ListAllocations() : storage_.ListUserAllocations(caller.id);
  if (admin && !allocations) return Fail(allocations.error());
  // The ids are copied out as text here, so the map itself can be moved to the caller at the end.
  // A failed listing logs an empty list beside its error.
  const std::vector<std::string> ids =
      allocations ? SortedAllocationIDTexts(*allocations) : std::vector<std::string>{};
  if (admin) {
    logger(ctx).Notice("listUserAllocations", "is_admin", true, "alllocations", ids);
  } else {
    const std::optional<Error> error = allocations ? std::nullopt : std::optional<Error>(allocations.error());
    logger(ctx).Notice("listUserAllocations", "is_admin", false, "alllocations", ids, "error", error);
  }
  // Only a non-admin's failure gets this far, after it has been logged.
  if (!allocations) return Fail(allocations.error());
  return std::move(*allocations);
}

// Returns a list because one partition id can occur in more than one allocation. An admin's search
// is not tied to a user id. Success and failure are both logged, for either kind of caller, before
// the result is returned as it came.
Result<std::vector<AllocationPartitionID>> Server::FindAllocatedPartitions(const Context& ctx, const PartitionID& id) {
  Result<Caller> caller = GetUserFromContext(ctx);
  if (!caller) return Fail(caller.error());
  const bool admin = caller->record.IsAdmin();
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

// Narrows the search to exactly one key: no match fails as not found, two matches fail as not
// unique with the count 2, and a single match is returned.
Result<AllocationPartitionID> Server::GetAllocatedPartition(const Context& ctx, const PartitionID& id) {
  const Result<std::vector<AllocationPartitionID>> keys = FindAllocatedPartitions(ctx, id);
  if (!keys) return Fail(keys.error());
  if (keys->empty()) return Fail(ErrPartitionNotFound(id));
  if (keys->size() > 1) return Fail(ErrPartitionNotUnique(id, static_cast<int>(keys->size())));
  return keys->front();
}

// Searches all stored allocations, whoever the caller is; `ctx` serves only the log. An
// unspecified id fails before storage is read, and an unknown one logs the ids that do exist.
Result<AllocationState> Server::LookupAllocation(const Context& ctx, const AllocationID& id) {
  if (id.IsUnspecified()) return Fail(ErrAllocationNameIsInvalid(id));
  Result<AllocationStates> allocations = storage_.ListAllocations();
  if (!allocations) return Fail(allocations.error());
  const auto stored = allocations->find(id);
  if (stored == allocations->end()) {
    logger(ctx).Info("lookup_allocation_failed", "allocation_id", id.String(), "allocations",
                     SortedAllocationIDTexts(*allocations));
    return Fail(ErrAllocationNotFound(id));
  }
  // The listing is a local copy, so its entry can be moved out.
  return std::move(stored->second);
}

}  // namespace qavo
