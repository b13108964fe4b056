/*
 * Builds the state store's error values from their arguments alone, with no shared state. Refusals
 * of a known kind put that kind's text in the message and wrap `Error::Of` the kind, so one value
 * serves both the operator and callers that test with `Is`. Failures with a cause repeat its
 * message and wrap it, and the rest are plain text.
 */
#include "storage/storage_errors.h"

#include <fmt/format.h>

#include "base/text/quote.h"
#include "model/error_builders.h"
#include "model/error_kinds.h"

namespace qavo {

Error ErrAgentAddressTaken(const AgentID& other) {
  // The kind's text stands in the middle of this sentence, while the two permission errors below
  // begin with theirs.
  return Error::Wrap(
      fmt::format("agent with the same host:port {}: {}", ErrEntityAlreadyExists.text(), QuotedID(other.String())),
      Error::Of(ErrEntityAlreadyExists));
}

Error ErrAllocationInUseByUser(const AllocationID& allocation, const UserID& user) {
  return Error::Wrap(fmt::format("{}: allocation {} in use by user {}", ErrEntityPermissionDenied.text(),
                                 QuotedID(allocation.String()), QuotedID(user.String())),
                     Error::Of(ErrEntityPermissionDenied));
}

Error ErrAllocationHasPartitions(const AllocationID& allocation, std::size_t partitions) {
  return Error::Wrap(fmt::format("{}: allocation {} has {} partition(s)", ErrEntityPermissionDenied.text(),
                                 QuotedID(allocation.String()), partitions),
                     Error::Of(ErrEntityPermissionDenied));
}

Error ErrStateFileMissing(std::string_view path) { return Error(fmt::format("file doesn't exist: {}", Quote(path))); }

Error ErrVersionUnreadable(const Error& cause) {
  // The cause goes in twice: its message for the reader, and the error itself so that its kind can
  // still be tested.
  return Error::Wrap(fmt::format("failed to get version: {}", cause.message()), cause);
}

Error ErrStorageFileNotCreated(std::string_view path, const Error& cause) {
  return Error::Wrap(fmt::format("can't create file storage file {}: {}", Quote(path), cause.message()), cause);
}

Error ErrNoMigrationPath(std::uint32_t stored, std::uint32_t target) {
  return Error(fmt::format("there is no migration path defined for version {} -> {}", stored, target));
}

Error ErrMigrationSkipsVersions(std::uint32_t stored, std::uint32_t target) {
  // Stored 3 and target 5 read "cannot migrate from version 3 to 5".
  return Error(fmt::format("cannot migrate from version {} to {}. Only supports migration of one version at a time.",
                           stored, target));
}

Error ErrMigrationStepMismatch(std::uint32_t from, std::uint32_t stored) {
  // The step's target is worked out as `from + 1`: a step from 4 on a stored 3 reads "from version
  // 4 to 5. Current storage version 3".
  return Error(fmt::format("can only use this function to migrate from version {} to {}. Current storage version {}",
                           from, from + 1, stored));
}

}  // namespace qavo
