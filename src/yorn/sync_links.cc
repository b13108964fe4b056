/*
 * Tests sync links by driving a bit pattern on the port at one end and reading it at the other,
 * with each port reached through its agent. A link passes when both directions carry all test
 * patterns. An error means that a check could not be made, false means that the bits read
 * differed, and either one ends the test at once.
 */
#include "yorn/sync_links.h"

namespace qavo {
namespace {

// One direction of a check: drive `pattern` on `out`, read it on `in`.
Result<bool> PatternPasses(const Context& ctx, const Yorn& yorn, const fabric::SyncLinkPort& out,
                           const fabric::SyncLinkPort& in, const fabric::SyncBitPattern& pattern) {
  // The output has to be set before the far input is read, or the read would show an earlier
  // state.
  if (Result<void> set = SetSyncOutput(ctx, yorn, out, pattern); !set) return Fail(set.error());
  Result<yorngrpc::GatewaySyncPortBitState> read = ReadSyncInput(ctx, yorn, in);
  if (!read) return Fail(read.error());
  // Both bits must match: driving 1, 0 and reading 1, 1 gives false, not an error.
  return read->bit0() == pattern.bit0 && read->bit1() == pattern.bit1;
}

}  // namespace

Result<void> SetSyncOutput(const Context& ctx, const Yorn& yorn, const fabric::SyncLinkPort& port,
                           const fabric::SyncBitPattern& bits) {
  yorngrpc::GatewayOverrideSyncRequest request;
  // Indexing the map creates the entry, so the request names this one port and sets only its
  // output.
  yorngrpc::GatewaySyncPortBitState& out = *(*request.mutable_ports())[port.PortName()].mutable_out();
  out.set_bit0(bits.bit0);
  out.set_bit1(bits.bit1);
  Result<AgentPtr> agent = yorn.GetAgentByID(port.agent_id);
  if (!agent) return Fail(agent.error());
  if (auto sent = (*agent)->OverrideSyncPorts(ctx, request); !sent) return Fail(sent.error());
  return {};
}

Result<yorngrpc::GatewaySyncPortState> SyncPortStatus(const Context& ctx, const Yorn& yorn,
                                                      const fabric::SyncLinkPort& port) {
  Result<AgentPtr> agent = yorn.GetAgentByID(port.agent_id);
  if (!agent) return Fail(agent.error());
  Result<yorngrpc::GatewayStatusReply> reply = (*agent)->GetGatewayStatus(ctx);
  if (!reply) return Fail(reply.error());
  const std::string name = port.PortName();
  const auto& ports = reply->sync().ports();
  const auto found = ports.find(name);
  // A port absent from the reply is an error, so it cannot pass for one with its bits clear.
  if (found == ports.end()) return Fail(Error("could not find sync port ID " + name + " in gateway status"));
  return found->second;
}

Result<yorngrpc::GatewaySyncPortBitState> ReadSyncInput(const Context& ctx, const Yorn& yorn,
                                                        const fabric::SyncLinkPort& port) {
  Result<yorngrpc::GatewaySyncPortState> state = SyncPortStatus(ctx, yorn, port);
  if (!state) return Fail(state.error());
  return state->in();
}

Result<bool> TestLinkWithPattern(const Context& ctx, const Yorn& yorn, const fabric::SyncLink& link,
                                 const fabric::SyncBitPattern& pattern) {
  Result<bool> forward = PatternPasses(ctx, yorn, link.x, link.y, pattern);
  // The reverse direction is skipped after an error or a mismatch.
  if (!forward || !*forward) return forward;
  return PatternPasses(ctx, yorn, link.y, link.x, pattern);
}

Result<bool> TestLinkOK(const Context& ctx, const Yorn& yorn, const fabric::SyncLink& link) {
  for (const fabric::SyncBitPattern& pattern : fabric::kSyncTestPatterns) {
    Result<bool> passed = TestLinkWithPattern(ctx, yorn, link, pattern);
    if (!passed || !*passed) return passed;
  }
  return true;
}

}  // namespace qavo
