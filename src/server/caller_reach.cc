// What the caller may reach: its allocations and the partitions in them.
#include <algorithm>
#include <string>
#include <utility>
#include <vector>

#include "model/error_builders.h"
#include "server/server.h"

namespace qavo {
namespace {

std::vector<std::string> SortedIDs(const AllocationStates& allocations) {
  std::vector<std::string> ids = GetStringIDs(allocations);
  std::ranges::sort(ids);
  return ids;
}

std::vector<std::string> KeyTexts(const std::vector<AllocationPartitionID>& keys) {
  std::vector<std::string> texts;
  texts.reserve(keys.size());
  for (const AllocationPartitionID& key : keys) texts.push_back(key.String());
  return texts;
}

}  // namespace

Result<AllocationStates> Server::CallerAllocations(const Context& ctx) {
  Result<Caller> caller = GetUserFromContext(ctx);
  if (!caller) return Fail(caller.error());
  if (caller->record.IsAdmin()) {
    Result<AllocationStates> allocations = storage_.ListAllocations();
    if (!allocations) return allocations;
    logger(ctx).Notice("listUserAllocations", "is_admin", true, "alllocations", SortedIDs(*allocations));
    return allocations;
  }
  Result<AllocationStates> allocations = storage_.ListUserAllocations(caller->id);
  const std::optional<Error> error = allocations ? std::nullopt : std::optional<Error>(allocations.error());
  logger(ctx).Notice("listUserAllocations", "is_admin", false, "alllocations",
                     allocations ? SortedIDs(*allocations) : std::vector<std::string>{}, "error", error);
  return allocations;
}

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

Result<AllocationPartitionID> Server::GetAllocatedPartition(const Context& ctx, const PartitionID& id) {
  const Result<std::vector<AllocationPartitionID>> keys = FindAllocatedPartitions(ctx, id);
  if (!keys) return Fail(keys.error());
  if (keys->empty()) return Fail(ErrPartitionNotFound(id));
  if (keys->size() > 1) return Fail(ErrPartitionNotUnique(id, static_cast<int>(keys->size())));
  return keys->front();
}

Result<AllocationState> Server::LookupAllocation(const Context& ctx, const AllocationID& id) {
  if (id.IsUnspecified()) return Fail(ErrAllocationNameIsInvalid(id));
  Result<AllocationStates> allocations = storage_.ListAllocations();
  if (!allocations) return Fail(allocations.error());
  const auto stored = allocations->find(id);
  if (stored == allocations->end()) {
    logger(ctx).Info("lookup_allocation_failed", "allocation_id", id.String(), "allocations",
                     SortedIDs(*allocations));
    return Fail(ErrAllocationNotFound(id));
  }
  return std::move(stored->second);
}

}  // namespace qavo
