// CallerReach tells who is calling and what the caller may reach.
//
// Caller identity. The caller is the user that the call's "user_id"
// metadata names. In secure mode it must be a stored user. Outside secure
// mode a call without a user identifier, with a blank one or with one that
// names no stored user is served as an administrator without allocations;
// several identifiers, or a state file that cannot be read, are refused in
// both modes. (The access key is checked by the authorisation of a call.)
//
// Reach. An administrator reaches every stored allocation and its
// partitions, any other user the allocations its record names. A partition
// identifier is unique only within its allocation.
//
// The store is the caller's and must outlive it.
//
// Thread-safety: none of its own; the service lock runs the handlers that
// call it one at a time. GetUserFromContext reads only the store, which is
// thread-safe, so it may also run beside them.
#pragma once

#include <vector>

#include "base/async/context.h"
#include "base/error/error.h"
#include "logging/logger.h"
#include "model/identifiers.h"
#include "model/records.h"
#include "server/pipeline/call_logger.h"
#include "storage/storage.h"

namespace qavo {

// Who is calling: the identifier the call named (empty when it named none)
// and the user record it is served with.
struct Caller {
  UserID id;
  UserState record;
};

class CallerReach {
 public:
  // `log` is the server's own logger.
  CallerReach(Storage& storage, bool secure, LoggerPtr log);

  // The caller that the metadata of `ctx` names, and its record; refused
  // as described above.
  Result<Caller> GetUserFromContext(const Context& ctx);

  // The caller's allocations, of the caller that `ctx` names or of `caller`.
  Result<AllocationStates> CallerAllocations(const Context& ctx);
  Result<AllocationStates> CallerAllocations(const Context& ctx, const Caller& caller);
  // The keys of partition `id` in the allocations the caller reaches.
  Result<std::vector<AllocationPartitionID>> FindAllocatedPartitions(const Context& ctx, const PartitionID& id);
  // The one key of partition `id` that the caller reaches: not found for
  // none, "same partition %q found in %d different allocations" for several.
  Result<AllocationPartitionID> GetAllocatedPartition(const Context& ctx, const PartitionID& id);
  // The stored allocation `id`, whoever calls; invalid when `id` is empty,
  // not found when it is not stored.
  Result<AllocationState> LookupAllocation(const Context& ctx, const AllocationID& id);

 private:
  const Logger& logger(const Context& ctx) const { return CallLoggerOr(ctx, *log_); }

  Storage& storage_;
  const bool secure_mode_;
  const LoggerPtr log_;
};

}  // namespace qavo
