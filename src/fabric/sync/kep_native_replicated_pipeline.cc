/*
 * Refuses every partition, with the most specific reason that applies. Both operations return the
 * same refusal, so a caller sees one message whichever it asks for first.
 */
#include "fabric/sync/kep_native_replicated_pipeline.h"

#include <string_view>

#include <fmt/format.h>

#include "fabric/sync/kep_native_checks.h"
#include "fabric/sync/sync_configs.h"

namespace qavo::fabric::sync {
namespace {

constexpr std::string_view kReplicatedPipelineProfile = "KepNativeReplicatedPipeline";

}  // namespace

// The order decides which error is reported: platform, then shape, then replica size. A supported
// partition with 8 QCUs per replica stops at the last of these, while one with 4 reaches the final
// unimplemented error.
Error KepNativeReplicatedPipeline::Refusal() const {
  if (Result<void> platform = CheckKepNativePlatform(partition_, kReplicatedPipelineProfile); !platform) {
    return platform.error();
  }
  if (Result<void> shape = ValidateKepNativeShape(partition_); !shape) return shape.error();
  if (partition_.NumQcusPerReplica() > kNumQcusPerQcum) {
    return Error(
        fmt::format("KepNativeReplicatedPipeline sync supports up to {} QCUs per replica. The partition "
                    "requires {} QCUs per replica",
                    kNumQcusPerQcum, partition_.NumQcusPerReplica()));
  }
  return Error("unimplemented KepNativeReplicatedPipeline sync");
}

Result<GatewaySyncConfigs> KepNativeReplicatedPipeline::GetGwSyncConfig() const { return Fail(Refusal()); }

Result<QcuSyncConfigs> KepNativeReplicatedPipeline::GetQcuSyncConfig() const { return Fail(Refusal()); }

}  // namespace qavo::fabric::sync
