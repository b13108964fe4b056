// The gateway links between the segments of a partition.

#include <fmt/format.h>

#include <memory>
#include <utility>
#include <vector>

#include "app/env_feature_toggles.h"
#include "yorn/calls/await_releasing_slot.h"
#include "yorn/gateway/gateway_links.h"
#include "yorn/partition/partition_steps.h"

namespace qavo::partition_steps {

// Switches the gateway links between a partition's link segments up or down, as `enable` says.
// With at most one segment there is nothing to join, so the step ends in success before any link
// is listed. Otherwise the listed links go to one GatewayLinks object, and the count it hands back
// decides the outcome. ConfigureQcuGwLinks runs the same steps and returns their result to a
// waiting caller.
void StartConfigureQcuGwLinks(FabricCore& core, const Context& ctx, bool enable, const fabric::Partition& partition,
                              Completion<void> done) {
  if (partition.qcu_link_segments.size() <= 1) return done({});
  Result<std::vector<fabric::GatewayLinkConnection>> links =
      partition.ListGatewayLinkConnections(!TogglePacketizedSync.IsDisabled());
  if (!links) return done(Fail(links.error()));
  const bool per_port = !partition.IsGwLinksDirectlyConnected();
  // The run works through this object until it ends.
  auto gateway_links = std::make_shared<const GatewayLinks>(GatewayLinksOf(core));
  gateway_links->StartEnableGwLinkConnections(
      ctx, *links, enable, per_port, [gateway_links, enable, done = std::move(done)](Result<std::uint32_t> down) {
        if (!down) return done(Fail(down.error()));
        // The count matters only when enabling: with 2 links down, `enable` true fails the step,
        // while `enable` false still ends in success.
        if (enable && *down > 0) {
          return done(Fail(Error(fmt::format("{} gateway link(s) couldn't be brought up", *down))));
        }
        done({});
      });
}

Result<void> ConfigureQcuGwLinks(FabricCore& core, const Context& ctx, bool enable,
                                 const fabric::Partition& partition) {
  return AwaitReleasingSlot<void>(
      [&](Completion<void> done) { StartConfigureQcuGwLinks(core, ctx, enable, partition, std::move(done)); });
}

}  // namespace qavo::partition_steps
