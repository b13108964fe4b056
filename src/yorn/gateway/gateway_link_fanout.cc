// The parallel runs over a list of gateway link connections: bring-up per
// connection or per port, take-down, and the soft reset of every
// connection. Each starts every item's operation at once and goes on from
// the completion of the last; the settling pause after a bring-up is a
// timer.

#include <atomic>
#include <memory>
#include <utility>

#include "base/async/started_map_then.h"
#include "yorn/calls/await_releasing_slot.h"
#include "yorn/calls/start_on_agent.h"
#include "yorn/gateway/gateway_links.h"

namespace qavo {

// Blocks until the started form completes, which keeps the captured references valid. The value
// counts what failed to come up, so 0 means success; it counts ports when they are handled
// separately and connections otherwise. An error means that an operation itself failed.
Result<std::uint32_t> GatewayLinks::EnableGwLinkConnections(const Context& ctx,
                                                            const std::vector<fabric::GatewayLinkConnection>& links,
                                                            bool enable, bool handle_ports_separately) const {
  return AwaitReleasingSlot<std::uint32_t>([&](Completion<std::uint32_t> done) {
    StartEnableGwLinkConnections(ctx, links, enable, handle_ports_separately, std::move(done));
  });
}

void GatewayLinks::StartEnableGwLinkConnections(const Context& ctx,
                                                const std::vector<fabric::GatewayLinkConnection>& links, bool enable,
                                                bool handle_ports_separately, Completion<std::uint32_t> done) const {
  // Must come before links.front() is read below, which needs at least one link.
  if (links.empty()) return done(0u);
  // A run without failures or errors waits for the links to settle.
  Completion<std::uint32_t> settled = [this, ctx, first = links.front().x,
                                       done = std::move(done)](Result<std::uint32_t> failed) {
    // Links that stayed down arrive as a nonzero count, not as an error, and both skip the pause.
    // Take-downs end here too, so a successful one also waits to settle.
    if (!failed || *failed != 0) return done(std::move(failed));
    // One pause on the agent of the first link's x end serves the whole list. Its own outcome is
    // ignored: the links' work is done, so the result stays 0 even if the pause is cut short.
    StartSettle(ctx, first, [done](Result<void>) { done(0u); });
  };
  if (!handle_ports_separately) {
    if (enable) return StartEnablePerConnection(ctx, links, std::move(settled));
    return StartDisableEach(ctx, links, std::move(settled));
  }
  // Every end is addressed before any port is worked on, so that the ports'
  // operations only read the shared layer-2 configurations.
  StartedAllThen<void>(
      ctx, links,
      [this](const Context& c, const fabric::GatewayLinkConnection& link, Completion<void> addressed) {
        StartAddressing(c, link, std::move(addressed));
      },
      [this, ctx, links = links, enable, settled = std::move(settled)](Result<void> addressed) mutable {
        // If any end could not be addressed, no port is touched.
        if (!addressed) return settled(Fail(addressed.error()));
        std::vector<fabric::GatewayLinkPort> ports;
        // Each link gives two ports, x then y, so 3 links make 6 separate items, and a link with
        // both ends down counts as two failures.
        ports.reserve(2 * links.size());
        for (const fabric::GatewayLinkConnection& link : links) {
          ports.push_back(link.x);
          ports.push_back(link.y);
        }
        // The links travel along with the ports because the soft reset that follows works on whole
        // connections; a take-down needs only the ports.
        if (enable) return StartEnablePerPort(ctx, std::move(links), std::move(ports), std::move(settled));
        StartDisableEach(ctx, std::move(ports), std::move(settled));
      });
}

void GatewayLinks::StartSettle(const Context& ctx, const fabric::GatewayLinkPort& port, Completion<void> done) const {
  StartOnAgent<void>(yorn_, port.AgentID(), std::move(done), [&](Agent& agent, Completion<void> paused) {
    agent.AsyncPause(ctx, timings_.settle_wait, std::move(paused));
  });
}

// Item is a port or a connection, and the matching StartResetAndBringUp overload is picked by its
// type. The key is kept as a view until the last completion, so it must outlive the run; the
// callers pass literals.
template <typename Item>
void GatewayLinks::StartBringUpEach(const Context& ctx, std::vector<Item> items, std::string_view key,
                                    Completion<std::uint32_t> done) const {
  // Counted by the bring-ups' completions, read once the last has run.
  auto failures = std::make_shared<std::atomic<std::uint32_t>>(0);
  // Each bring-up works on its own copy; copies of a connection share its
  // layer-2 configurations.
  StartedAllThen<void>(
      ctx, std::move(items),
      [this, failures, key](const Context& c, const Item& item, Completion<void> brought_up) {
        StartResetAndBringUp(c, item,
                             [this, failures, key, text = item.String(),
                              brought_up = std::move(brought_up)](const GatewayLinkBringUp& outcome) {
                               // Only an error fails the run. A link that merely stays down is
                               // logged and counted, and its item still completes normally below:
                               // with 4 items of which 1 stays down, the run succeeds and the
                               // count is 1.
                               if (outcome.error) return brought_up(Fail(*outcome.error));
                               if (!outcome.up) {
                                 logger_.Error("gwlink_down", key, text, "retried", outcome.attempts);
                                 failures->fetch_add(1);
                               }
                               brought_up({});
                             });
      },
      [failures, done = std::move(done)](const Result<void>& run) {
        // After an error the count is dropped, as it may not cover every item.
        if (!run) return done(Fail(run.error()));
        done(failures->load());
      });
}

// Needs no soft reset of its own, unlike the per-port form: the bring-up of a connection ends with
// one as soon as that link is up.
void GatewayLinks::StartEnablePerConnection(const Context& ctx, Connections links,
                                            Completion<std::uint32_t> done) const {
  StartBringUpEach(ctx, std::move(links), "gwlink", [this, done = std::move(done)](Result<std::uint32_t> failures) {
    if (failures && *failures > 0) {
      logger_.Error("gwlink_bringup_failed", "what", "one or more GW-Link(s) failed to come up", "failed_gwlinks_count",
                    *failures);
    }
    done(std::move(failures));
  });
}

void GatewayLinks::StartEnablePerPort(const Context& ctx, Connections links, std::vector<fabric::GatewayLinkPort> ports,
                                      Completion<std::uint32_t> done) const {
  StartBringUpEach(ctx, std::move(ports), "gwport",
                   [this, ctx, links = std::move(links), done = std::move(done)](Result<std::uint32_t> failures) {
                     if (!failures) return done(std::move(failures));
                     if (*failures == 0) {
                       // A port's bring-up does no soft reset, since that needs the whole
                       // connection, so it is done here once every port is up. A single failed
                       // port skips it for all links, including those with both ends up.
                       return StartSoftResetEach(ctx, links, [done](Result<void> reset) {
                         if (!reset) return done(Fail(reset.error()));
                         done(0u);
                       });
                     }
                     logger_.Error("gwlink_bringup_failed", "what", "more than one GW ports failed to come up",
                                   "failed_gwports_count", *failures);
                     done(std::move(failures));
                   });
}

// Gives either an error or 0, never another count. All outcomes are collected first, then the
// first error among them is returned; the other errors are dropped without being logged here.
template <typename Item>
void GatewayLinks::StartDisableEach(const Context& ctx, std::vector<Item> items, Completion<std::uint32_t> done) const {
  // Every link is taken down even when another fails.
  StartedMapThen<void>(
      std::move(items),
      [this, &ctx](const Item& item, Completion<void> disabled) { StartDisable(ctx, item, std::move(disabled)); },
      OutcomesCompletion<void>([done = std::move(done)](std::vector<Result<void>> outcomes) {
        for (Result<void>& disabled : outcomes) {
          if (!disabled) return done(Fail(disabled.error()));
        }
        done(0u);
      }));
}

// Shared by the per-port bring-up and the blocking form below; the outcome of the whole run goes
// straight to done.
void GatewayLinks::StartSoftResetEach(const Context& ctx, Connections links, Completion<void> done) const {
  StartedAllThen<void>(
      ctx, std::move(links),
      [this](const Context& c, const fabric::GatewayLinkConnection& link, Completion<void> reset) {
        StartSoftReset(c, link, std::move(reset));
      },
      std::move(done));
}

Result<void> GatewayLinks::SoftResetGwLinkConnections(const Context& ctx,
                                                      const std::vector<fabric::GatewayLinkConnection>& links) const {
  return AwaitReleasingSlot<void>([&](Completion<void> done) { StartSoftResetEach(ctx, links, std::move(done)); });
}

}  // namespace qavo
