// The requests of one gateway link end and of one connection: link modes,
// configuration with addresses and FEC, soft reset, status, the cable type
// and the addresses derived from the gateway NIC.

#include <fmt/format.h>

#include "base/status_error.h"
#include "fabric/cabling/link_tables.h"
#include "fabric/cabling/osfp_port.h"
#include "yorn/cable_data_fetch.h"
#include "yorn/gateway_links.h"
#include "yorn/yorn_metrics.h"

namespace qavo {
namespace {

using LinkConfig = yorngrpc::GatewayLinkConfig;
using SoftResetRequest = yorngrpc::GatewayConfigureGwLinkSoftResetRequest;

// The same text keys a link in the configure request, the soft reset request and the status reply,
// so a change here affects all three.
std::string LinkKey(const fabric::GatewayLinkPort& port) { return std::string(fabric::GwLinkIDString(port.LinkID)); }

// The map gets a single entry, so a request names no other link of the agent.
yorngrpc::GatewayConfigureGwLinkRequest LinkRequest(const fabric::GatewayLinkPort& port, LinkConfig config) {
  yorngrpc::GatewayConfigureGwLinkRequest request;
  (*request.mutable_gw_links())[LinkKey(port)] = std::move(config);
  return request;
}

// All other fields stay at their protobuf defaults; Configure is the method that fills in
// addresses, FEC and packetized sync.
LinkConfig ModeOnly(LinkConfig::GatewayLinkConfigMode mode) {
  LinkConfig config;
  config.set_mode(mode);
  return config;
}

}  // namespace

GatewayLinks::GatewayLinks(const Yorn& yorn, const Logger& logger,
                           std::shared_ptr<metrics::CounterVec> bringup_retry_count, GatewayLinkTimings timings)
    : yorn_(yorn), logger_(logger), bringup_retry_count_(std::move(bringup_retry_count)), timings_(timings) {}

// Without an exporter the retry counter is null, so code that uses bringup_retry_count_ has to
// allow for that.
GatewayLinks GatewayLinksOf(const FabricCore& core) {
  return GatewayLinks(core, core.logger(), core.exporter() ? ProcessYornMetrics().gw_link_bringup_retry_count : nullptr,
                      core.timings().gateway_links);
}

// The lookup's own error is replaced by a text naming the operation and the agent, which is why
// callers pass the operation along.
Result<AgentPtr> GatewayLinks::AgentOf(const fabric::GatewayLinkPort& port, std::string_view operation) const {
  const AgentID id = port.AgentID();
  Result<AgentPtr> agent = yorn_.GetAgentByID(id);
  if (!agent) return Fail(Error(fmt::format("unknown GatewayLinkPort {} agent {}", operation, id)));
  return agent;
}

Result<void> GatewayLinks::SendLinkConfig(const Context& ctx, const fabric::GatewayLinkPort& port, LinkConfig config,
                                          std::string_view operation) const {
  const yorngrpc::GatewayConfigureGwLinkRequest request = LinkRequest(port, std::move(config));
  Result<AgentPtr> agent = AgentOf(port, operation);
  if (!agent) return Fail(agent.error());
  return (*agent)->GatewayConfigureGwLink(ctx, request);
}

// Carries one state for one link, so a full reset of an end takes two calls, first ASSERT and then
// DEASSERT.
Result<void> GatewayLinks::SendSoftReset(const Context& ctx, const fabric::GatewayLinkPort& port,
                                         SoftResetRequest::SoftResetState state, std::string_view operation) const {
  SoftResetRequest request;
  (*request.mutable_state())[LinkKey(port)] = state;
  Result<AgentPtr> agent = AgentOf(port, operation);
  if (!agent) return Fail(agent.error());
  return (*agent)->GatewayConfigureSoftReset(ctx, request);
}

Result<void> GatewayLinks::Disable(const Context& ctx, const fabric::GatewayLinkPort& port) const {
  return SendLinkConfig(ctx, port, ModeOnly(LinkConfig::GWLCM_DISABLED), "Disable");
}

Result<void> GatewayLinks::Enable(const Context& ctx, const fabric::GatewayLinkPort& port) const {
  return SendLinkConfig(ctx, port, ModeOnly(LinkConfig::GWLCM_ENABLED), "Enable");
}

// Needs an L2Config that already holds the remote address; AddressConnection supplies the
// addresses when a whole connection is configured. A port without them is refused before anything
// is sent.
Result<void> GatewayLinks::Configure(const Context& ctx, const fabric::GatewayLinkPort& port) const {
  const GatewayLinkFecState fec = GetFECState(ctx, port);
  // A failed cable lookup is logged and doesn't stop the configuration: fec.fec then holds its
  // default, and that is what gets sent below.
  if (fec.error) logger_.Error("gwlink_cable_data_not_found", "what", StatusErrorText(*fec.error));
  if (!port.L2Config) {
    return Fail(Error(fmt::format("cannot configure GW Link {}. Missing L2 config", port.String())));
  }
  // The address is stored in two parts and counts as missing when both are zero. An upper part of
  // 0 with a lower part of 5 passes.
  if (port.L2Config->remote_mac_upper() == 0 && port.L2Config->remote_mac_lower() == 0) {
    return Fail(Error(fmt::format("cannot configure GW Link {}. Missing remote", port.String())));
  }
  LinkConfig config;
  config.set_mode(LinkConfig::GWLCM_CONFIGURED);
  *config.mutable_l2_config() = *port.L2Config;
  config.set_fec(fec.fec);
  config.set_packetized_sync(port.PacketizedSync);
  return SendLinkConfig(ctx, port, std::move(config), "Configure");
}

Result<void> GatewayLinks::SoftResetAssert(const Context& ctx, const fabric::GatewayLinkPort& port) const {
  return SendSoftReset(ctx, port, SoftResetRequest::ASSERT, "SoftResetAssert");
}

Result<void> GatewayLinks::SoftResetDeassert(const Context& ctx, const fabric::GatewayLinkPort& port) const {
  return SendSoftReset(ctx, port, SoftResetRequest::DEASSERT, "SoftResetDeassert");
}

// The agent reports on its whole gateway at once, and the one link is picked out of that reply by
// its key.
Result<yorngrpc::GatewayLinkStatus> GatewayLinks::Status(const Context& ctx, const fabric::GatewayLinkPort& port) const {
  Result<AgentPtr> agent = AgentOf(port, "Status");
  if (!agent) return Fail(agent.error());
  Result<yorngrpc::GatewayStatusReply> reply = (*agent)->GetGatewayStatus(ctx);
  if (!reply) return Fail(reply.error());
  const std::string link = LinkKey(port);
  const auto& links = reply->gw_links().links();
  const auto found = links.find(link);
  // A link absent from the reply is an error, so callers can tell it from a link reported as down.
  if (found == links.end()) return Fail(Error("could not find gw link ID " + link + " in gateway status"));
  return found->second;
}

// False means that the agent answered and the link isn't usable; a failed query is an error
// instead. A link in the UP state with a fail count of 1 is up, with a count of 2 it isn't.
Result<bool> GatewayLinks::IsUp(const Context& ctx, const fabric::GatewayLinkPort& port) const {
  Result<yorngrpc::GatewayLinkStatus> status = Status(ctx, port);
  if (!status) return Fail(status.error());
  // A link that failed twice since its last soft reset is not trusted.
  return status->ready() == yorngrpc::GatewayLinkStatus::GW_LINK_READY_STATE_UP && status->link_fail_count() < 2;
}

// The order matters: the fetch fills the local cage, Verify judges what was fetched, and the cable
// type is read from the cached data last. The cage lives for one call, so nothing is kept for the
// next.
Result<fabric::CableType> GatewayLinks::GetCableType(const Context& ctx, const fabric::GatewayLinkPort& port) const {
  fabric::OsfpPort cage(port.AgentID(), port.OsfpPortID());
  if (auto data = FetchEEPROMData(ctx, yorn_, cage); !data) {
    return Fail(Error(
        fmt::format("error fetching Osfp data for GW Link: {} : {}", port.String(), StatusErrorText(data.error()))));
  }
  if (!cage.Verify()) {
    // Verification may fail without a cached error; the message then ends with an empty reason.
    const std::optional<Error> reason = cage.FetchCachedError();
    return Fail(Error(fmt::format("could not verify Osfp Port data fo GW Link: {} : {}", port.String(),
                                  reason ? StatusErrorText(*reason) : "")));
  }
  return cage.FetchCachedEEPROMData()->GetCableType();
}

// The error travels inside the state instead of replacing it, so that Configure can report it and
// still use the fec field.
GatewayLinkFecState GatewayLinks::GetFECState(const Context& ctx, const fabric::GatewayLinkPort& port) const {
  Result<fabric::CableType> cable = GetCableType(ctx, port);
  if (!cable) return {.error = cable.error()};
  // An undefined type is treated as an error even though the fetch and the verification succeeded.
  if (*cable == fabric::CableType::CableTypeUndefined) {
    return {.error = Error(fmt::format("unknown cable type: {} for the link: {}", fabric::CableTypeText(*cable),
                                       port.String()))};
  }
  // Any defined cable type gives the same default state; the type isn't used to choose a FEC mode.
  return {};
}

// The platform decides which NIC to look for, and the link's address is computed from that NIC's
// address and the LinkID. Links of one agent thus start from the same NIC address and differ by
// their LinkID.
Result<fabric::GwLinkMacAddress> GatewayLinks::GetUniqueMACAddress(const Context& ctx,
                                                                   const fabric::GatewayLinkPort& port) const {
  Result<std::string> nic_name = fabric::GwNicName(port.AgentInfo.Platform());
  if (!nic_name) return Fail(nic_name.error());
  Result<AgentPtr> agent = AgentOf(port, "Test");
  if (!agent) return Fail(agent.error());
  Result<yorngrpc::NetInterfaceStatusReply> nics = (*agent)->GetNetInterfaceStatus(ctx);
  if (!nics) return Fail(nics.error());
  for (const yorngrpc::NetworkInterfaceDescription& nic : nics->network_interfaces()) {
    if (nic.name() == *nic_name) return fabric::GwLinkMacAddressOf(nic.mac_address(), port.LinkID);
  }
  // Reached when no interface in the reply bears the expected name, an empty list included.
  return Fail(Error(fmt::format("could not find GW NIC {}", *nic_name)));
}

// Both addresses are worked out before either end is changed, so a failed query leaves the
// connection as it was.
Result<void> GatewayLinks::AddressConnection(const Context& ctx, const fabric::GatewayLinkConnection& link) const {
  // Both ends must have an address for the work to be skipped. If one lacks it, both are derived
  // and set again, which also covers an earlier call that stopped after setting X.
  if (link.X.HasLocalMACAddress() && link.Y.HasLocalMACAddress()) return {};
  Result<fabric::GwLinkMacAddress> x = GetUniqueMACAddress(ctx, link.X);
  if (!x) return Fail(x.error());
  Result<fabric::GwLinkMacAddress> y = GetUniqueMACAddress(ctx, link.Y);
  if (!y) return Fail(y.error());
  // Each end gets its own address first and its peer's second: X takes (x, y) and Y takes (y, x).
  // Swapping a pair would make an end name itself as its remote.
  if (auto set = link.X.SetL2ConfigMACAddresses(*x, *y); !set) return set;
  return link.Y.SetL2ConfigMACAddresses(*y, *x);
}

// An error on X returns before Y is asked, so Y keeps the mode it had. Configure and Enable go
// through the ends in the same way.
Result<void> GatewayLinks::Disable(const Context& ctx, const fabric::GatewayLinkConnection& link) const {
  if (auto x = Disable(ctx, link.X); !x) return x;
  return Disable(ctx, link.Y);
}

Result<void> GatewayLinks::Configure(const Context& ctx, const fabric::GatewayLinkConnection& link) const {
  // Must come first, because configuring a port fails while its remote address is still zero.
  if (auto addressed = AddressConnection(ctx, link); !addressed) return addressed;
  if (auto x = Configure(ctx, link.X); !x) return x;
  return Configure(ctx, link.Y);
}

Result<void> GatewayLinks::Enable(const Context& ctx, const fabric::GatewayLinkConnection& link) const {
  if (auto x = Enable(ctx, link.X); !x) return x;
  return Enable(ctx, link.Y);
}

// Both ends are put into reset before either is released, so neither leaves reset while the other
// has yet to enter it. A failed step ends the sequence, and the steps before it are not undone.
Result<void> GatewayLinks::SoftReset(const Context& ctx, const fabric::GatewayLinkConnection& link) const {
  if (auto step = SoftResetAssert(ctx, link.X); !step) return step;
  if (auto step = SoftResetAssert(ctx, link.Y); !step) return step;
  if (auto step = SoftResetDeassert(ctx, link.X); !step) return step;
  return SoftResetDeassert(ctx, link.Y);
}

Result<bool> GatewayLinks::IsUp(const Context& ctx, const fabric::GatewayLinkConnection& link) const {
  Result<bool> x = IsUp(ctx, link.X);
  if (!x) return x;
  // Y is asked even when X is already known to be down, so an error from Y is reported instead of
  // a plain false.
  Result<bool> y = IsUp(ctx, link.Y);
  if (!y) return y;
  return *x && *y;
}

}  // namespace qavo
