/*
 * Checks a sync cable as a chain of completions, in which each step starts the next from its own
 * callback. StartLinkCheck walks the pattern table through StartPatternsFrom; each pattern goes
 * through StartLinkWithPattern, which runs StartPatternPasses twice with the ends swapped, and
 * each pass is an override followed by a status read. The starting call may return before the
 * replies arrive, so the callbacks keep copies of the context, ports and pattern and hold only the
 * Yorn by reference. `done` is moved along the chain, so whichever step ends the check is the one
 * that completes it.
 */
#include "clustertest/checks/sync_links.h"

#include <cstddef>
#include <string>
#include <utility>

#include "yorn/calls/start_on_agent.h"

namespace qavo {
namespace {

// One direction of a check: drive `pattern` on `out`, then read it on `in`.
void StartPatternPasses(const Context& ctx, const Yorn& yorn, const fabric::SyncLinkPort& out,
                        const fabric::SyncLinkPort& in, const fabric::SyncBitPattern& pattern, Completion<bool> done) {
  // The read is sent only after the override has been answered; sent together, it could see the
  // outputs of the previous pattern. The lambda is mutable because `done` is moved on out of it.
  StartSetSyncOutput(
      ctx, yorn, out, pattern, [ctx, &yorn, in, pattern, done = std::move(done)](Result<void> set) mutable {
        if (!set) return done(Fail(set.error()));
        StartReadSyncInput(ctx, yorn, in,
                           [pattern, done = std::move(done)](Result<yorngrpc::GatewaySyncPortBitState> read) {
                             if (!read) return done(Fail(read.error()));
                             // Both bits have to match: driving (0, 1) and reading (0, 0)
                             // completes with false, a value and not an error.
                             done(read->bit0() == pattern.bit0 && read->bit1() == pattern.bit1);
                           });
      });
}

// The patterns of kSyncTestPatterns from `next` on, in order.
void StartPatternsFrom(const Context& ctx, const Yorn& yorn, const fabric::SyncLink& link, std::size_t next,
                       Completion<bool> done) {
  // Reached only when every earlier pattern has passed. With four patterns, the calls run with
  // `next` from 0 to 3 and the call with 4 reports success.
  if (next == fabric::kSyncTestPatterns.size()) return done(true);
  StartLinkWithPattern(ctx, yorn, link, fabric::kSyncTestPatterns[next],
                       [ctx, &yorn, link, next, done = std::move(done)](Result<bool> passed) mutable {
                         // Hands on an error or a false unchanged. The error test has to come
                         // first, since the value may be read only when there is one.
                         if (!passed || !*passed) return done(std::move(passed));
                         StartPatternsFrom(ctx, yorn, link, next + 1, std::move(done));
                       });
}

}  // namespace

void StartSetSyncOutput(const Context& ctx, const Yorn& yorn, const fabric::SyncLinkPort& port,
                        const fabric::SyncBitPattern& bits, Completion<void> done) {
  yorngrpc::GatewayOverrideSyncRequest request;
  // Indexing the map creates the entry, so the request names this port alone. mutable_out() makes
  // the `out` message present even when both bits are false, so the pattern (0, 0) is still sent
  // as an override.
  yorngrpc::GatewaySyncPortBitState& out = *(*request.mutable_ports())[port.PortName()].mutable_out();
  out.set_bit0(bits.bit0);
  out.set_bit1(bits.bit1);
  // The callable borrows `request` from this frame and moves it into the call, so it relies on
  // being run before StartOnAgent returns.
  StartOnAgent(yorn, port.agent_id, std::move(done), [&ctx, &request](Agent& agent, Completion<void> sent) {
    agent.AsyncOverrideSyncPorts(ctx, std::move(request),
                                 [sent = std::move(sent)](Result<yorngrpc::GatewayOverrideSyncReply> reply) {
                                   if (!reply) return sent(Fail(reply.error()));
                                   sent({});
                                 });
  });
}

void StartSyncPortStatus(const Context& ctx, const Yorn& yorn, const fabric::SyncLinkPort& port,
                         Completion<yorngrpc::GatewaySyncPortState> done) {
  // The port name is worked out here and copied into the callbacks, because the `port` reference
  // need not be valid any more when the status arrives.
  StartOnAgent(yorn, port.agent_id, std::move(done),
               [&ctx, name = port.PortName()](Agent& agent, Completion<yorngrpc::GatewaySyncPortState> found) {
                 agent.AsyncGetGatewayStatus(
                     ctx, [name, found = std::move(found)](Result<yorngrpc::GatewayStatusReply> reply) {
                       if (!reply) return found(Fail(reply.error()));
                       const auto& ports = reply->sync().ports();
                       const auto state = ports.find(name);
                       // A missing port must not be replaced by a default state: its bits would
                       // read as (0, 0) and pass the first pattern.
                       if (state == ports.end()) {
                         return found(Fail(Error("could not find sync port ID " + name + " in gateway status")));
                       }
                       found(state->second);
                     });
               });
}

void StartReadSyncInput(const Context& ctx, const Yorn& yorn, const fabric::SyncLinkPort& port,
                        Completion<yorngrpc::GatewaySyncPortBitState> done) {
  StartSyncPortStatus(ctx, yorn, port, [done = std::move(done)](Result<yorngrpc::GatewaySyncPortState> state) {
    if (!state) return done(Fail(state.error()));
    done(state->in());
  });
}

void StartLinkWithPattern(const Context& ctx, const Yorn& yorn, const fabric::SyncLink& link,
                          const fabric::SyncBitPattern& pattern, Completion<bool> done) {
  // The end that drives first is always link.x. A pattern that passes costs two overrides and two
  // status reads, one of each per direction.
  StartPatternPasses(ctx, yorn, link.x, link.y, pattern,
                     [ctx, &yorn, link, pattern, done = std::move(done)](Result<bool> forward) mutable {
                       if (!forward || !*forward) return done(std::move(forward));
                       StartPatternPasses(ctx, yorn, link.y, link.x, pattern, std::move(done));
                     });
}

Result<bool> TestLinkWithPattern(const Context& ctx, const Yorn& yorn, const fabric::SyncLink& link,
                                 const fabric::SyncBitPattern& pattern) {
  // Capturing by reference is enough here, as this frame stays alive while Await waits for the
  // completion.
  return Await<bool>([&](Completion<bool> done) { StartLinkWithPattern(ctx, yorn, link, pattern, std::move(done)); });
}

void StartLinkCheck(const Context& ctx, const Yorn& yorn, const fabric::SyncLink& link, Completion<bool> done) {
  StartPatternsFrom(ctx, yorn, link, 0, std::move(done));
}

Result<bool> TestLinkOK(const Context& ctx, const Yorn& yorn, const fabric::SyncLink& link) {
  return Await<bool>([&](Completion<bool> done) { StartLinkCheck(ctx, yorn, link, std::move(done)); });
}

}  // namespace qavo
