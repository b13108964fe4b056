/*
 * Reads and changes the gateway part of one machine's state: sync configuration, gateway links and
 * packet bridges. The helpers form pairs, a Check that only reads and an Apply that writes and
 * relies on the check having passed. Each configuring call finishes its checks before its first
 * write, so a refused request changes nothing. State and the configuring calls meet in the
 * machine's GatewayState, under the fleet lock. OverrideSync also needs a stored sync
 * configuration in OVERRIDE mode.
 */
#include "yorn-sim/services/gateway_service.h"

#include <fmt/format.h>

#include "yorn-sim/model/link_model.h"

namespace qavo::yornsim {
namespace {

using LinkConfigs = google::protobuf::Map<std::string, yorngrpc::GatewayLinkConfig>;
using BridgeConfigs = google::protobuf::Map<uint32_t, yorngrpc::GatewayPacketBridgeConfig>;

Result<int> GatewayLinkOf(const std::string& name) {
  std::optional<int> link = GatewayLinkIndex(name);
  if (!link) return Fail(CallError(grpc::INVALID_ARGUMENT, fmt::format("no gateway link {}", name)));
  return *link;
}

// A protobuf enum field can hold a number that its enum does not declare, so the mode is tested
// before it is stored.
Result<void> CheckSync(const yorngrpc::GatewaySyncConfig& sync) {
  if (yorngrpc::GatewaySyncMode_IsValid(sync.mode())) return {};
  return Fail(CallError(grpc::INVALID_ARGUMENT, fmt::format("no sync mode {}", static_cast<int>(sync.mode()))));
}

// Stops at the first bad entry. A protobuf map has no fixed order, so of two bad entries either
// may be the one reported.
Result<void> CheckLinkConfigs(const LinkConfigs& links) {
  for (const auto& [name, config] : links) {
    if (auto link = GatewayLinkOf(name); !link) return Fail(link.error());
    if (!yorngrpc::GatewayLinkConfig::GatewayLinkConfigMode_IsValid(config.mode())) {
      return Fail(CallError(grpc::INVALID_ARGUMENT,
                            fmt::format("gateway link {}: no mode {}", name, static_cast<int>(config.mode()))));
    }
  }
  return {};
}

Result<void> CheckBridges(MachineState& machine, const BridgeConfigs& bridges) {
  for (const auto& [hw_id, config] : bridges) {
    if (machine.FindQcu(hw_id) == nullptr) {
      return Fail(CallError(grpc::NOT_FOUND, fmt::format("no QCU with hardware id {}", hw_id)));
    }
  }
  return {};
}

// A new sync configuration also ends any override of the outputs.
void ApplySync(GatewayState& gateway, const yorngrpc::GatewaySyncConfig& sync) {
  gateway.sync = sync;
  // Each port's entry is reset, so bits forced under the old configuration are not carried into
  // the new one, even when both use OVERRIDE mode.
  gateway.forced_out.fill(SyncBits{});
}

void ApplyLinkConfigs(GatewayState& gateway, const LinkConfigs& links) {
  for (const auto& [name, config] : links) {
    // The dereference needs a name that CheckLinkConfigs has accepted; an unknown one gives an
    // empty optional. Links the map does not name keep their state.
    GatewayLinkState& link = gateway.links[*GatewayLinkIndex(name)];
    // GWLCM_CONFIGURED replaces the stored configuration as a whole. Any other mode changes just
    // the mode field, so settings stored earlier survive a later enable that carries nothing but
    // the mode.
    if (config.mode() == yorngrpc::GatewayLinkConfig::GWLCM_CONFIGURED) {
      link.config = config;
    } else {
      link.config.set_mode(config.mode());
    }
    link.up_polls = 0;
    // Each enable is one attempt to bring the link up.
    if (config.mode() == yorngrpc::GatewayLinkConfig::GWLCM_ENABLED) ++link.attempts;
  }
}

void ApplyBridges(GatewayState& gateway, const BridgeConfigs& bridges) {
  // An entry replaces the QCU's earlier bridge configuration as a whole; QCUs that are not named
  // keep theirs.
  for (const auto& [hw_id, config] : bridges) gateway.bridges[hw_id] = config;
}

}  // namespace

grpc::ServerUnaryReactor* GatewayServiceImpl::State(grpc::CallbackServerContext*,
                                                    const yorngrpc::GatewayStatusRequest* request,
                                                    yorngrpc::GatewayStatusReply* reply) {
  return Serve("GatewayService/State", request, reply, [this](const auto&, yorngrpc::GatewayStatusReply& out) {
    // The lock is held until the handler returns, so sync, links and bridges in one reply belong
    // together.
    auto fleet = Lock();
    MachineState& machine = fleet.machine(machine_index());
    const yorngrpc::GatewaySyncConfig& sync = machine.gateway.sync;
    yorngrpc::GatewaySyncStatus& sync_status = *out.mutable_sync();
    sync_status.set_mode(sync.mode());
    if (sync.has_y2nsew()) *sync_status.mutable_y2nsew() = sync.y2nsew();
    if (sync.has_kep_native()) *sync_status.mutable_kep_native() = sync.kep_native();
    // Sync ports count from 1 up to and including kSyncPorts, while the gateway links below count
    // from 0.
    for (int port = 1; port <= kSyncPorts; ++port) {
      yorngrpc::GatewaySyncPortState& state = (*sync_status.mutable_ports())[std::string(SyncPortName(port))];
      SyncBits in = SyncInput(fleet, machine_index(), port);
      SyncBits driven = SyncOutput(machine, port);
      state.mutable_in()->set_bit0(in.bit0);
      state.mutable_in()->set_bit1(in.bit1);
      state.mutable_out()->set_bit0(driven.bit0);
      state.mutable_out()->set_bit1(driven.bit1);
    }
    for (int link = 0; link < kGatewayLinks; ++link) {
      (*out.mutable_gw_links()->mutable_links())[std::string(kGatewayLinkIds[link])] =
          ReportGatewayLink(fleet, {machine_index(), link});
    }
    for (const QcuSpec& qcu : machine.spec.qcus) {
      // Indexing the map creates the entry, so each QCU of the machine appears in the reply,
      // without a config when none was stored.
      yorngrpc::GatewayPacketBridgeStatus& bridge = (*out.mutable_spbs()->mutable_qcus())[qcu.hw_id];
      auto configured = machine.gateway.bridges.find(qcu.hw_id);
      if (configured != machine.gateway.bridges.end()) *bridge.mutable_config() = configured->second;
      bridge.set_version(1);
    }
    return grpc::Status::OK;
  });
}

// Applies its three parts as one step. With a valid sync part and an unknown link name, the sync
// configuration stays as it was. One lock spans checks and writes, so no other call sees half of
// the change.
grpc::ServerUnaryReactor* GatewayServiceImpl::Configure(grpc::CallbackServerContext*,
                                                        const yorngrpc::GatewayConfigureRequest* request,
                                                        yorngrpc::GatewayConfigureReply* reply) {
  return Serve(
      "GatewayService/Configure", request, reply,
      [this](const yorngrpc::GatewayConfigureRequest& in, yorngrpc::GatewayConfigureReply& out) -> Result<void> {
        auto fleet = Lock();
        MachineState& machine = fleet.machine(machine_index());
        // An absent sync part would read as a default message, and applying that would overwrite
        // the stored configuration and end the overrides. The other two parts, when absent, read
        // as empty maps.
        if (in.has_sync()) {
          if (auto valid = CheckSync(in.sync().sync()); !valid) return valid;
        }
        if (auto valid = CheckLinkConfigs(in.gw_link().gw_links()); !valid) return valid;
        if (auto valid = CheckBridges(machine, in.pb().qcus()); !valid) return valid;
        if (in.has_sync()) ApplySync(machine.gateway, in.sync().sync());
        ApplyLinkConfigs(machine.gateway, in.gw_link().gw_links());
        ApplyBridges(machine.gateway, in.pb().qcus());
        // The mutable accessors mark the three sub-replies as present, whichever parts the request
        // had.
        out.mutable_sync();
        out.mutable_gw_link();
        out.mutable_pb();
        return {};
      });
}

grpc::ServerUnaryReactor* GatewayServiceImpl::ConfigureSync(grpc::CallbackServerContext*,
                                                            const yorngrpc::GatewayConfigureSyncRequest* request,
                                                            yorngrpc::GatewayConfigureSyncReply* reply) {
  return Serve("GatewayService/ConfigureSync", request, reply,
               [this](const yorngrpc::GatewayConfigureSyncRequest& in, auto&) -> Result<void> {
                 // The check reads the request alone, so it can run before the lock is taken.
                 if (auto valid = CheckSync(in.sync()); !valid) return valid;
                 auto fleet = Lock();
                 ApplySync(fleet.machine(machine_index()).gateway, in.sync());
                 return {};
               });
}

grpc::ServerUnaryReactor* GatewayServiceImpl::OverrideSync(grpc::CallbackServerContext*,
                                                           const yorngrpc::GatewayOverrideSyncRequest* request,
                                                           yorngrpc::GatewayOverrideSyncReply* reply) {
  return Serve(
      "GatewayService/OverrideSync", request, reply,
      [this](const yorngrpc::GatewayOverrideSyncRequest& in, auto&) -> Result<void> {
        auto fleet = Lock();
        GatewayState& gateway = fleet.machine(machine_index()).gateway;
        // The mode test and the writes share one lock, so a concurrent ConfigureSync cannot change
        // the mode in between.
        if (gateway.sync.mode() != yorngrpc::OVERRIDE) {
          return Fail(CallError(grpc::FAILED_PRECONDITION, "sync outputs can only be overridden in OVERRIDE mode"));
        }
        for (const auto& [name, set] : in.ports()) {
          if (!SyncPortByName(name)) {
            return Fail(CallError(grpc::INVALID_ARGUMENT, fmt::format("no sync port {}", name)));
          }
        }
        // Ports that are not named keep the bits of an earlier override. An entry with just bit0
        // set stores {true, false}; one without an out message stores {false, false}.
        for (const auto& [name, set] : in.ports()) {
          gateway.forced_out[*SyncPortByName(name)] = SyncBits{set.out().bit0(), set.out().bit1()};
        }
        return {};
      });
}

grpc::ServerUnaryReactor* GatewayServiceImpl::ConfigureGatewayLink(
    grpc::CallbackServerContext*, const yorngrpc::GatewayConfigureGwLinkRequest* request,
    yorngrpc::GatewayConfigureGwLinkReply* reply) {
  return Serve("GatewayService/ConfigureGatewayLink", request, reply,
               [this](const yorngrpc::GatewayConfigureGwLinkRequest& in, auto&) -> Result<void> {
                 if (auto valid = CheckLinkConfigs(in.gw_links()); !valid) return valid;
                 auto fleet = Lock();
                 ApplyLinkConfigs(fleet.machine(machine_index()).gateway, in.gw_links());
                 return {};
               });
}

grpc::ServerUnaryReactor* GatewayServiceImpl::ConfigureGatewayLinkSoftReset(
    grpc::CallbackServerContext*, const yorngrpc::GatewayConfigureGwLinkSoftResetRequest* request,
    yorngrpc::GatewayConfigureGwLinkSoftResetReply* reply) {
  using SoftReset = yorngrpc::GatewayConfigureGwLinkSoftResetRequest;
  return Serve("GatewayService/ConfigureGatewayLinkSoftReset", request, reply,
               [this](const SoftReset& in, auto&) -> Result<void> {
                 for (const auto& [name, state] : in.state()) {
                   if (auto link = GatewayLinkOf(name); !link) return Fail(link.error());
                   if (state != SoftReset::ASSERT && state != SoftReset::DEASSERT) {
                     return Fail(CallError(
                         grpc::INVALID_ARGUMENT,
                         fmt::format("gateway link {}: no soft reset state {}", name, static_cast<int>(state))));
                   }
                 }
                 auto fleet = Lock();
                 GatewayState& gateway = fleet.machine(machine_index()).gateway;
                 for (const auto& [name, state] : in.state()) {
                   GatewayLinkState& link = gateway.links[*GatewayLinkIndex(name)];
                   link.soft_reset = state == SoftReset::ASSERT;
                   // This holds for any DEASSERT, also on a link that was not in soft reset.
                   // ASSERT leaves the counts alone: a fail_count of 3 is still 3 after ASSERT and
                   // becomes 0 on DEASSERT.
                   if (!link.soft_reset) {
                     // Leaving soft reset clears the failure count.
                     link.fail_count = 0;
                     link.up_polls = 0;
                   }
                 }
                 return {};
               });
}

grpc::ServerUnaryReactor* GatewayServiceImpl::ConfigurePacketBridge(
    grpc::CallbackServerContext*, const yorngrpc::GatewayConfigurePacketBridgeRequest* request,
    yorngrpc::GatewayConfigurePacketBridgeReply* reply) {
  return Serve("GatewayService/ConfigurePacketBridge", request, reply,
               [this](const yorngrpc::GatewayConfigurePacketBridgeRequest& in, auto&) -> Result<void> {
                 // The lock comes before the check here, because CheckBridges looks the hardware
                 // ids up in the machine's state, and it is kept until the write.
                 auto fleet = Lock();
                 MachineState& machine = fleet.machine(machine_index());
                 if (auto valid = CheckBridges(machine, in.qcus()); !valid) return valid;
                 ApplyBridges(machine.gateway, in.qcus());
                 return {};
               });
}

}  // namespace qavo::yornsim
