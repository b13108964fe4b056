/*
 * Turns a sync type into a newly allocated profile built over the partition's shape; an unusable
 * shape is refused later, when the profile is queried.
 */
#include "fabric/sync/sync_profile.h"

#include <fmt/format.h>

#include "fabric/partition/extended_partition.h"
#include "fabric/sync/kep_native_default.h"
#include "fabric/sync/kep_native_replicated_pipeline.h"
#include "model/error_kinds.h"

namespace qavo::fabric::sync {

Result<std::unique_ptr<Sync>> New(ConfigType type, const PartitionShape& shape) {
  switch (type) {
    case ConfigTypeKepNativeDefault:
      return std::make_unique<KepNativeDefault>(ExtendedPartition(shape));
    case ConfigTypeKepNativeReplicatedPipeline:
      return std::make_unique<KepNativeReplicatedPipeline>(ExtendedPartition(shape));
    default:
      break;
  }
  // Wrapping ErrNotImplemented keeps its kind, so callers can test for it with Is instead of
  // matching the text.
  return Fail(Error::Wrap(fmt::format("sync type {} {}", String(type), ErrNotImplemented.text()),
                          Error::Of(ErrNotImplemented)));
}

}  // namespace qavo::fabric::sync
