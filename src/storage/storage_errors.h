// The state store's own messages, beside the system's standard ones of
// model/error_builders.h. Each names what failed; those of a kind wrap it,
// so callers test them with `Is`.
//
// Thread-safety: pure functions.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

#include "base/error/error.h"
#include "model/agent_id.h"
#include "model/identifiers.h"

namespace qavo {

// Another agent, `other`, is reached at the same host and port
// (ErrEntityAlreadyExists).
Error ErrAgentAddressTaken(const AgentID& other);
// The allocation is listed by `user` (ErrEntityPermissionDenied).
Error ErrAllocationInUseByUser(const AllocationID& allocation, const UserID& user);
// The allocation still holds `partitions` partitions (ErrEntityPermissionDenied).
Error ErrAllocationHasPartitions(const AllocationID& allocation, std::size_t partitions);

// "file doesn't exist: %q": no state file at `path`.
Error ErrStateFileMissing(std::string_view path);
Error ErrVersionUnreadable(const Error& cause);
Error ErrStorageFileNotCreated(std::string_view path, const Error& cause);

// Migrations; of no kind.
Error ErrNoMigrationPath(std::uint32_t stored, std::uint32_t target);
Error ErrMigrationSkipsVersions(std::uint32_t stored, std::uint32_t target);
// A step from `from` to `from` + 1 run on a document of version `stored`.
Error ErrMigrationStepMismatch(std::uint32_t from, std::uint32_t stored);

}  // namespace qavo
