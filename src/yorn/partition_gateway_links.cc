// The gateway links between the segments of a partition.

#include <fmt/format.h>

#include <utility>
#include <vector>

#include "app/env_feature_toggles.h"
#include "yorn/gateway_links.h"
#include "yorn/partition_steps.h"

namespace qavo::partition_steps {

Result<void> ConfigureQcuGwLinks(FabricCore& core, const Context& ctx, bool enable,
                                 const fabric::Partition& partition) {
  // No segments at all also counts as nothing to do, and succeeds before any link is listed or any
  // agent asked.
  if (partition.qcu_link_segments.size() <= 1) return {};
  // The flag is true unless the toggle is disabled.
  Result<std::vector<fabric::GatewayLinkConnection>> links =
      partition.ListGatewayLinkConnections(!TogglePacketizedSync.IsDisabled());
  if (!links) return Fail(links.error());
  const bool per_port = !partition.IsGwLinksDirectlyConnected();
  Result<std::uint32_t> down = GatewayLinksOf(core).EnableGwLinkConnections(ctx, *links, enable, per_port);
  if (!down) return Fail(down.error());
  // Links that stay down are a failure only when bringing them up: with 2 down, enabling fails
  // with "2 gateway link(s) couldn't be brought up", while disabling succeeds, since down is then
  // the wanted state.
  if (enable && *down > 0) return Fail(Error(fmt::format("{} gateway link(s) couldn't be brought up", *down)));
  return {};
}

// Interim started form over the synchronous one.
void StartConfigureQcuGwLinks(FabricCore& core, const Context& ctx, bool enable, const fabric::Partition& partition,
                              Completion<void> done) {
  done(ConfigureQcuGwLinks(core, ctx, enable, partition));
}

}  // namespace qavo::partition_steps
