// The parallel runs over a list of gateway link connections: bring-up per
// connection or per port, take-down, and the soft reset of every
// connection. Each starts every item's operation at once and waits for
// them all, once; the settling pause after a bring-up is a timer.

#include <atomic>
#include <utility>

#include "base/started_map.h"
#include "base/wait_group.h"
#include "yorn/gateway_links.h"
#include "yorn/start_on_agent.h"

namespace qavo {

// The number returned counts items whose link stayed down: connections in the first mode, single
// ports in the second, so one dead connection can count as two there. An error means that an
// operation itself failed. Disabling gives 0 or an error.
Result<std::uint32_t> GatewayLinks::EnableGwLinkConnections(const Context& ctx,
                                                            const std::vector<fabric::GatewayLinkConnection>& links,
                                                            bool enable, bool handle_ports_separately) const {
  // Leaving here for an empty list also keeps links.front() below valid.
  if (links.empty()) return 0u;
  Result<std::uint32_t> failed = 0u;
  if (!handle_ports_separately) {
    failed = enable ? EnablePerConnection(ctx, links) : DisableEach(ctx, links);
  } else {
    // Every end is addressed before any port is worked on, so that the
    // ports' operations only read the shared layer-2 configurations.
    Result<void> addressed = StartedAll<void>(
        ctx, links, [this](const Context& c, const fabric::GatewayLinkConnection& link, Completion<void> done) {
          StartAddressing(c, link, std::move(done));
        });
    if (!addressed) return Fail(addressed.error());
    std::vector<fabric::GatewayLinkPort> ports;
    // Two ends per connection: 3 links give 6 ports, in the order x, y of each link.
    ports.reserve(2 * links.size());
    for (const fabric::GatewayLinkConnection& link : links) {
      ports.push_back(link.x);
      ports.push_back(link.y);
    }
    failed = enable ? EnablePerPort(ctx, links, ports) : DisableEach(ctx, ports);
  }
  // One pause serves the whole run, on the agent of the first connection's x end. A take-down that
  // succeeds also returns 0 and so pauses too; a run with failures or an error returns without it.
  if (failed && *failed == 0) Settle(ctx, links.front().x);
  return failed;
}

// Blocks the caller until the agent's timer has ended. The pause's result is dropped, so a failed
// pause merely ends the wait.
void GatewayLinks::Settle(const Context& ctx, const fabric::GatewayLinkPort& port) const {
  WaitGroup settled;
  // Counted before the start, so that Done finds its count even if the completion runs before
  // StartOnAgent returns.
  settled.Add();
  StartOnAgent<void>(yorn_, port.AgentID(), [&settled](Result<void>) { settled.Done(); },
                     [&](Agent& agent, Completion<void> paused) {
                       agent.AsyncPause(ctx, timings_.settle_wait, std::move(paused));
                     });
  // The completion refers to the local wait group, which must therefore outlive it.
  settled.Wait();
}

template <typename Item>
Result<std::uint32_t> GatewayLinks::BringUpEach(const Context& ctx, const std::vector<Item>& items,
                                                std::string_view key) const {
  // Atomic because completions of different items may run at the same time. They hold a reference
  // to it, so it must not go out of scope before the run has been waited for.
  std::atomic<std::uint32_t> failures = 0;
  // Each bring-up works on its own copy; copies of a connection share its
  // layer-2 configurations.
  Result<void> run =
      StartedAll<void>(ctx, items, [this, &failures, key](const Context& c, const Item& item, Completion<void> done) {
        StartResetAndBringUp(c, item,
                             [this, &failures, key, text = item.String(), done = std::move(done)](
                                 GatewayLinkBringUp outcome) {
                               if (outcome.error) return done(Fail(*outcome.error));
                               // A link that stays down is logged and counted, yet its item
                               // completes without an error, so it doesn't fail the run as a real
                               // error does.
                               if (!outcome.up) {
                                 logger_.Error("gwlink_down", key, text, "retried", outcome.attempts);
                                 failures.fetch_add(1);
                               }
                               done({});
                             });
      });
  // An error hides the count: failures tallied so far are then seen in the log alone.
  if (!run) return Fail(run.error());
  return failures.load();
}

Result<std::uint32_t> GatewayLinks::EnablePerConnection(const Context& ctx,
                                                        const std::vector<fabric::GatewayLinkConnection>& links) const {
  Result<std::uint32_t> failures = BringUpEach(ctx, links, "gwlink");
  if (failures && *failures > 0) {
    logger_.Error("gwlink_bringup_failed", "what", "one or more GW-Link(s) failed to come up", "failed_gwlinks_count",
                  *failures);
  }
  return failures;
}

// Brings the ends up one by one, then soft resets whole connections. The reset is skipped as soon
// as one port has failed, and an error from it replaces the count of 0.
Result<std::uint32_t> GatewayLinks::EnablePerPort(const Context& ctx,
                                                  const std::vector<fabric::GatewayLinkConnection>& links,
                                                  const std::vector<fabric::GatewayLinkPort>& ports) const {
  Result<std::uint32_t> failures = BringUpEach(ctx, ports, "gwport");
  if (!failures) return failures;
  if (*failures == 0) {
    if (Result<void> reset = SoftResetGwLinkConnections(ctx, links); !reset) return Fail(reset.error());
    return 0u;
  }
  logger_.Error("gwlink_bringup_failed", "what", "more than one GW ports failed to come up", "failed_gwports_count",
                *failures);
  return failures;
}

template <typename Item>
Result<std::uint32_t> GatewayLinks::DisableEach(const Context& ctx, const std::vector<Item>& items) const {
  // Every link is taken down even when another fails.
  for (Result<void>& disabled : StartedMap<void>(items, [this, &ctx](const Item& item, Completion<void> done) {
         StartDisable(ctx, item, std::move(done));
       })) {
    // The first error met in the results is returned; later ones are dropped.
    if (!disabled) return Fail(disabled.error());
  }
  return 0u;
}

Result<void> GatewayLinks::SoftResetGwLinkConnections(const Context& ctx,
                                                      const std::vector<fabric::GatewayLinkConnection>& links) const {
  return StartedAll<void>(
      ctx, links, [this](const Context& c, const fabric::GatewayLinkConnection& link, Completion<void> done) {
        StartSoftReset(c, link, std::move(done));
      });
}

}  // namespace qavo
