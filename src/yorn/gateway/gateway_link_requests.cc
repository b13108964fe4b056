// The requests of one gateway link end and of one connection: link modes,
// configuration with addresses and FEC, soft reset, status, the cable type
// and the addresses derived from the gateway NIC, each in its started form
// and as a wait for it.

#include <fmt/format.h>

#include <memory>
#include <utility>

#include "base/async/in_turn.h"
#include "base/error/status_error.h"
#include "fabric/cabling/link_tables.h"
#include "fabric/cabling/osfp_port.h"
#include "yorn/calls/start_on_agent.h"
#include "yorn/gateway/gateway_links.h"
#include "yorn/queries/cable_data_fetch.h"
#include "yorn/yorn_metrics.h"

namespace qavo {
namespace {

using LinkConfig = yorngrpc::GatewayLinkConfig;
using SoftResetRequest = yorngrpc::GatewayConfigureGwLinkSoftResetRequest;
using GwPort = fabric::GatewayLinkPort;
using GwConnection = fabric::GatewayLinkConnection;

// The string key the agents' messages use for a link end, such as "L0". The mode and soft-reset
// requests are filled under it and the status reply is searched with it, so all three must go
// through this one function to mean the same link.
std::string LinkKey(const GwPort& port) { return std::string(fabric::GwLinkIDString(port.link_id)); }

// Builds a request with a single map entry, so one call configures one link end and names none of
// the machine's other links.
yorngrpc::GatewayConfigureGwLinkRequest LinkRequest(const GwPort& port, LinkConfig config) {
  yorngrpc::GatewayConfigureGwLinkRequest request;
  (*request.mutable_gw_links())[LinkKey(port)] = std::move(config);
  return request;
}

// Sets the mode and leaves every other field at its protobuf default. That is enough for enable
// and disable; the configured mode needs the fields StartConfigure fills in.
LinkConfig ModeOnly(LinkConfig::GatewayLinkConfigMode mode) {
  LinkConfig config;
  config.set_mode(mode);
  return config;
}

}  // namespace

GatewayLinks::GatewayLinks(const Yorn& yorn, const Logger& logger,
                           std::shared_ptr<metrics::CounterVec> bringup_retry_count, GatewayLinkTimings timings)
    : yorn_(yorn), logger_(logger), bringup_retry_count_(std::move(bringup_retry_count)), timings_(timings) {}

// Without an exporter the counter is null, which the constructor takes as "count nothing".
GatewayLinks GatewayLinksOf(const FabricCore& core) {
  return GatewayLinks(core, core.logger(), core.exporter() ? ProcessYornMetrics().gw_link_bringup_retry_count : nullptr,
                      core.timings().gateway_links);
}

// ---- One link end ----

template <typename Out, typename Operation>
void GatewayLinks::StartOnPortAgent(const GwPort& port, std::string_view operation, Completion<Out> done,
                                    Operation start) const {
  // The lookup runs on the caller's thread, and when it fails `done` is called right here, before
  // this method returns. Callers must therefore be ready for their completion to run inside the
  // call that started it.
  const AgentID id = port.AgentID();
  Result<AgentPtr> agent = yorn_.GetAgentByID(id);
  if (!agent) return done(Fail(Error(fmt::format("unknown GatewayLinkPort {} agent {}", operation, id))));
  // The reference is taken before the pointer moves into the completion below. Moving the pointer
  // does not move the agent, so `asked` stays valid while `start` runs.
  Agent& asked = **agent;
  // The agent is kept until its operation has ended.
  start(asked, Completion<Out>([agent = std::move(*agent), done = std::move(done)](Result<Out> outcome) {
          done(std::move(outcome));
        }));
}

void GatewayLinks::StartLinkConfig(const Context& ctx, const GwPort& port, LinkConfig config,
                                   std::string_view operation, Completion<void> done) const {
  // `start` is run before StartOnPortAgent returns, so capturing `ctx` by reference is enough
  // here. The lambda is mutable because it gives its request away, and it must run no more than
  // once.
  StartOnPortAgent<void>(
      port, operation, std::move(done),
      [&ctx, request = LinkRequest(port, std::move(config))](Agent& agent, Completion<void> sent) mutable {
        agent.AsyncGatewayConfigureGwLink(ctx, std::move(request), std::move(sent));
      });
}

void GatewayLinks::StartSoftReset(const Context& ctx, const GwPort& port, SoftResetRequest::SoftResetState state,
                                  std::string_view operation, Completion<void> done) const {
  SoftResetRequest request;
  (*request.mutable_state())[LinkKey(port)] = state;
  // The local request is captured by reference and moved out while this call is still on the
  // stack. That would break if StartOnPortAgent ever put `start` off until later.
  StartOnPortAgent<void>(port, operation, std::move(done), [&ctx, &request](Agent& agent, Completion<void> sent) {
    agent.AsyncGatewayConfigureSoftReset(ctx, std::move(request), std::move(sent));
  });
}

void GatewayLinks::StartDisable(const Context& ctx, const GwPort& port, Completion<void> done) const {
  StartLinkConfig(ctx, port, ModeOnly(LinkConfig::GWLCM_DISABLED), "Disable", std::move(done));
}

void GatewayLinks::StartEnable(const Context& ctx, const GwPort& port, Completion<void> done) const {
  StartLinkConfig(ctx, port, ModeOnly(LinkConfig::GWLCM_ENABLED), "Enable", std::move(done));
}

// Reads the cable first and checks the layer-2 configuration only once that reading has ended, so
// a missing configuration is reported after the cable read, not before it. `ctx` and `port` are
// copied because the rest may run after the caller has returned.
void GatewayLinks::StartConfigure(const Context& ctx, const GwPort& port, Completion<void> done) const {
  StartFECState(ctx, port, [this, ctx, port, done = std::move(done)](GatewayLinkFecState fec) mutable {
    // Logged and passed over: the state still carries a usable FEC value, so the configuration
    // goes on.
    if (fec.error) logger_.Error("gwlink_cable_data_not_found", "what", StatusErrorText(*fec.error));
    if (!port.l2_config) {
      return done(Fail(Error(fmt::format("cannot configure GW Link {}. Missing L2 config", port.String()))));
    }
    // Only a remote address with both halves zero counts as missing; upper 0 with lower 1 passes.
    // StartAddressing is what fills it in for a connection.
    if (port.l2_config->remote_mac_upper() == 0 && port.l2_config->remote_mac_lower() == 0) {
      return done(Fail(Error(fmt::format("cannot configure GW Link {}. Missing remote", port.String()))));
    }
    LinkConfig config;
    config.set_mode(LinkConfig::GWLCM_CONFIGURED);
    *config.mutable_l2_config() = *port.l2_config;
    config.set_fec(fec.fec);
    config.set_packetized_sync(port.packetized_sync);
    StartLinkConfig(ctx, port, std::move(config), "Configure", std::move(done));
  });
}

void GatewayLinks::StartStatus(const Context& ctx, const GwPort& port,
                               Completion<yorngrpc::GatewayLinkStatus> done) const {
  // The agent reports all its gateway links in one reply and the wanted one is picked out by key.
  // A link absent from the reply is an error, not a link that is down.
  StartOnPortAgent<yorngrpc::GatewayLinkStatus>(
      port, "Status", std::move(done),
      [&ctx, link = LinkKey(port)](Agent& agent, Completion<yorngrpc::GatewayLinkStatus> read) {
        agent.AsyncGetGatewayStatus(ctx, [link, read = std::move(read)](Result<yorngrpc::GatewayStatusReply> reply) {
          if (!reply) return read(Fail(reply.error()));
          const auto& links = reply->gw_links().links();
          const auto found = links.find(link);
          if (found == links.end()) {
            return read(Fail(Error("could not find gw link ID " + link + " in gateway status")));
          }
          read(found->second);
        });
      });
}

// A status that cannot be read is passed on as an error, so false means the agent did answer.
// Ready with one failure gives true; ready with two gives false.
void GatewayLinks::StartIsUp(const Context& ctx, const GwPort& port, Completion<bool> done) const {
  StartStatus(ctx, port, [done = std::move(done)](Result<yorngrpc::GatewayLinkStatus> status) {
    if (!status) return done(Fail(status.error()));
    // A link that failed twice since its last soft reset is not trusted.
    done(status->ready() == yorngrpc::GatewayLinkStatus::GW_LINK_READY_STATE_UP && status->link_fail_count() < 2);
  });
}

void GatewayLinks::StartCableType(const Context& ctx, const GwPort& port, Completion<fabric::CableType> done) const {
  // The cage holds the record it reads until the reading has ended.
  auto cage = std::make_shared<fabric::OsfpPort>(port.AgentID(), port.OsfpPortID());
  // The port's text is taken now because the messages are built when the reading ends, by which
  // time the caller's port may be gone.
  StartEEPROMDataFetch(ctx, yorn_, *cage,
                       [cage, text = port.String(),
                        done = std::move(done)](Result<std::shared_ptr<const fabric::OsfpPortCableDataJSON>> data) {
                         if (!data) {
                           return done(Fail(Error(fmt::format("error fetching Osfp data for GW Link: {} : {}", text,
                                                              StatusErrorText(data.error())))));
                         }
                         // A reading that succeeded is not enough: the type is taken from the
                         // cage's cached record, which is dereferenced without a null check, so
                         // this check has to stay ahead of it.
                         if (!cage->Verify()) {
                           const std::optional<Error> reason = cage->FetchCachedError();
                           return done(Fail(Error(fmt::format("could not verify Osfp Port data fo GW Link: {} : {}",
                                                              text, reason ? StatusErrorText(*reason) : ""))));
                         }
                         done(cage->FetchCachedEEPROMData()->GetCableType());
                       });
}

// Has no failing outcome. Each of the three exits leaves `fec` at its default, enabled, and a
// cable problem travels in `error` for the caller to log.
void GatewayLinks::StartFECState(const Context& ctx, const GwPort& port, Receiver<GatewayLinkFecState> done) const {
  StartCableType(ctx, port, [text = port.String(), done = std::move(done)](Result<fabric::CableType> cable) {
    if (!cable) return done({.error = cable.error()});
    // A cable that was read and verified but whose type is undefined is reported like one that
    // could not be read.
    if (*cable == fabric::CableType::CableTypeUndefined) {
      return done({.error = Error(
                       fmt::format("unknown cable type: {} for the link: {}", fabric::CableTypeText(*cable), text))});
    }
    done({});
  });
}

// The NIC's name depends on the platform and is settled first, so a platform without one fails
// before any agent is asked. The link ID goes into the derivation along with the NIC's address, as
// the links of one machine start from the same NIC.
void GatewayLinks::StartUniqueMACAddress(const Context& ctx, const GwPort& port,
                                         Completion<fabric::GwLinkMacAddress> done) const {
  Result<std::string> nic_name = fabric::GwNicName(port.agent_info.Platform());
  if (!nic_name) return done(Fail(nic_name.error()));
  StartOnPortAgent<fabric::GwLinkMacAddress>(
      port, "Test", std::move(done),
      [&ctx, nic = *nic_name, link = port.link_id](Agent& agent, Completion<fabric::GwLinkMacAddress> derived) {
        agent.AsyncGetNetInterfaceStatus(
            ctx, [nic, link, derived = std::move(derived)](Result<yorngrpc::NetInterfaceStatusReply> nics) {
              if (!nics) return derived(Fail(nics.error()));
              // The first interface with the right name ends the search, and the return keeps
              // `derived` from being called a second time by the failure below the loop.
              for (const yorngrpc::NetworkInterfaceDescription& each : nics->network_interfaces()) {
                if (each.name() == nic) return derived(fabric::GwLinkMacAddressOf(each.mac_address(), link));
              }
              derived(Fail(Error(fmt::format("could not find GW NIC {}", nic))));
            });
      });
}

void GatewayLinks::StartPause(const Context& ctx, const GwPort& port, Completion<void> done) const {
  // The lambda holds this call's parameters by reference, so it must have run by the time
  // StartOnAgent returns.
  StartOnAgent<void>(yorn_, port.AgentID(), std::move(done), [&](Agent& agent, Completion<void> paused) {
    agent.AsyncPause(ctx, timings_.poll_period, std::move(paused));
  });
}

// The synchronous forms block the calling thread until the started form calls its completion,
// which is why their lambdas may capture everything by reference. Called on a thread that the
// completion itself needs, they would wait forever.
Result<void> GatewayLinks::Disable(const Context& ctx, const GwPort& port) const {
  return Await<void>([&](Completion<void> done) { StartDisable(ctx, port, std::move(done)); });
}

Result<void> GatewayLinks::Enable(const Context& ctx, const GwPort& port) const {
  return Await<void>([&](Completion<void> done) { StartEnable(ctx, port, std::move(done)); });
}

// Derives no addresses: the port's configuration must already hold its remote address, or this
// fails. The overload for a connection sees to that itself.
Result<void> GatewayLinks::Configure(const Context& ctx, const GwPort& port) const {
  return Await<void>([&](Completion<void> done) { StartConfigure(ctx, port, std::move(done)); });
}

// Sends only the assert; the release is the separate SoftResetDeassert. The SoftReset of a
// connection sends both, for both ends.
Result<void> GatewayLinks::SoftResetAssert(const Context& ctx, const GwPort& port) const {
  return Await<void>([&](Completion<void> done) {
    StartSoftReset(ctx, port, SoftResetRequest::ASSERT, "SoftResetAssert", std::move(done));
  });
}

Result<void> GatewayLinks::SoftResetDeassert(const Context& ctx, const GwPort& port) const {
  return Await<void>([&](Completion<void> done) {
    StartSoftReset(ctx, port, SoftResetRequest::DEASSERT, "SoftResetDeassert", std::move(done));
  });
}

Result<yorngrpc::GatewayLinkStatus> GatewayLinks::Status(const Context& ctx, const GwPort& port) const {
  return Await<yorngrpc::GatewayLinkStatus>(
      [&](Completion<yorngrpc::GatewayLinkStatus> done) { StartStatus(ctx, port, std::move(done)); });
}

Result<bool> GatewayLinks::IsUp(const Context& ctx, const GwPort& port) const {
  return Await<bool>([&](Completion<bool> done) { StartIsUp(ctx, port, std::move(done)); });
}

Result<fabric::CableType> GatewayLinks::GetCableType(const Context& ctx, const GwPort& port) const {
  return Await<fabric::CableType>(
      [&](Completion<fabric::CableType> done) { StartCableType(ctx, port, std::move(done)); });
}

GatewayLinkFecState GatewayLinks::GetFECState(const Context& ctx, const GwPort& port) const {
  // Await deals in results while StartFECState hands over a plain state, so the inner lambda wraps
  // the state as a success. The result therefore always holds a value and can be dereferenced
  // unchecked; a cable problem is inside it.
  return *Await<GatewayLinkFecState>([&](Completion<GatewayLinkFecState> done) {
    StartFECState(ctx, port, [done = std::move(done)](GatewayLinkFecState fec) { done(std::move(fec)); });
  });
}

// Only returns the address; nothing is written to the port's configuration. StartAddressing does
// the writing.
Result<fabric::GwLinkMacAddress> GatewayLinks::GetUniqueMACAddress(const Context& ctx, const GwPort& port) const {
  return Await<fabric::GwLinkMacAddress>(
      [&](Completion<fabric::GwLinkMacAddress> done) { StartUniqueMACAddress(ctx, port, std::move(done)); });
}

// ---- One connection: X, then Y ----

void GatewayLinks::StartDisable(const Context& ctx, const GwConnection& link, Completion<void> done) const {
  // Each step owns copies of the context and its port, since Y's step runs when X's request has
  // been answered, possibly long after this method returned. If X fails, Y is not asked.
  InTurn({[this, ctx, port = link.x](Completion<void> step) { StartDisable(ctx, port, std::move(step)); },
          [this, ctx, port = link.y](Completion<void> step) { StartDisable(ctx, port, std::move(step)); }},
         std::move(done));
}

void GatewayLinks::StartAddressing(const Context& ctx, const GwConnection& link, Completion<void> done) const {
  // One missing address is enough to derive both again: if X has one and Y has none, X's is
  // overwritten too.
  if (link.x.HasLocalMACAddress() && link.y.HasLocalMACAddress()) return done({});
  // The copied connection shares its layer-2 configurations with the caller's, so addresses
  // written through the copy reach the original.
  StartUniqueMACAddress(ctx, link.x, [this, ctx, link, done = std::move(done)](Result<fabric::GwLinkMacAddress> x) {
    if (!x) return done(Fail(x.error()));
    // `done` is copied, not moved, because it is const inside this non-mutable lambda.
    StartUniqueMACAddress(ctx, link.y, [link, x = *x, done](Result<fabric::GwLinkMacAddress> y) {
      if (!y) return done(Fail(y.error()));
      // Nothing is written until both addresses are known, so a failed read leaves both
      // configurations as they were. Each end gets its own address first and the other's second:
      // with x = {602, 1} and y = {602, 2}, X is set to (x, y) and Y to (y, x).
      if (Result<void> set = link.x.SetL2ConfigMACAddresses(x, *y); !set) return done(std::move(set));
      done(link.y.SetL2ConfigMACAddresses(*y, x));
    });
  });
}

void GatewayLinks::StartConfigure(const Context& ctx, const GwConnection& link, Completion<void> done) const {
  // Addressing has to come first, because configuring a port refuses an all-zero remote address.
  // The port copies below are made before any address is written, yet they see the new ones, as
  // they point to the same shared configurations.
  InTurn({[this, ctx, link](Completion<void> step) { StartAddressing(ctx, link, std::move(step)); },
          [this, ctx, port = link.x](Completion<void> step) { StartConfigure(ctx, port, std::move(step)); },
          [this, ctx, port = link.y](Completion<void> step) { StartConfigure(ctx, port, std::move(step)); }},
         std::move(done));
}

void GatewayLinks::StartEnable(const Context& ctx, const GwConnection& link, Completion<void> done) const {
  // Y's enable is sent only after X's has been answered. With 128 connections started together and
  // no answers yet, 128 enables are outstanding; handled per port it would be 256.
  InTurn({[this, ctx, port = link.x](Completion<void> step) { StartEnable(ctx, port, std::move(step)); },
          [this, ctx, port = link.y](Completion<void> step) { StartEnable(ctx, port, std::move(step)); }},
         std::move(done));
}

void GatewayLinks::StartSoftReset(const Context& ctx, const GwConnection& link, Completion<void> done) const {
  // Makes one step of the sequence. The returned lambda keeps the port by value but the operation
  // only as a view, so pass string literals, not temporary strings.
  const auto step = [this, ctx](const GwPort& port, SoftResetRequest::SoftResetState state,
                                std::string_view operation) {
    return [this, ctx, port, state, operation](Completion<void> sent) {
      StartSoftReset(ctx, port, state, operation, std::move(sent));
    };
  };
  // Both ends are asserted before either is released, so the order of these four must be kept. An
  // error ends the sequence there and the remaining requests are not sent.
  InTurn({step(link.x, SoftResetRequest::ASSERT, "SoftResetAssert"),
          step(link.y, SoftResetRequest::ASSERT, "SoftResetAssert"),
          step(link.x, SoftResetRequest::DEASSERT, "SoftResetDeassert"),
          step(link.y, SoftResetRequest::DEASSERT, "SoftResetDeassert")},
         std::move(done));
}

void GatewayLinks::StartIsUp(const Context& ctx, const GwConnection& link, Completion<bool> done) const {
  StartIsUp(ctx, link.x, [this, ctx, y = link.y, done = std::move(done)](Result<bool> x) {
    if (!x) return done(std::move(x));
    // Y is read even when X is already known to be down, so an unreadable Y gives an error and not
    // false. The two reads follow one another and are no snapshot of a single moment.
    StartIsUp(ctx, y, [x = *x, done](Result<bool> y_up) {
      if (!y_up) return done(std::move(y_up));
      done(x && *y_up);
    });
  });
}

Result<void> GatewayLinks::Disable(const Context& ctx, const GwConnection& link) const {
  return Await<void>([&](Completion<void> done) { StartDisable(ctx, link, std::move(done)); });
}

// Although `link` is const, its shared layer-2 configurations may be written: afterwards the
// caller's own ends carry the addresses, and a later call finds them and skips the derivation.
Result<void> GatewayLinks::Configure(const Context& ctx, const GwConnection& link) const {
  return Await<void>([&](Completion<void> done) { StartConfigure(ctx, link, std::move(done)); });
}

Result<void> GatewayLinks::Enable(const Context& ctx, const GwConnection& link) const {
  return Await<void>([&](Completion<void> done) { StartEnable(ctx, link, std::move(done)); });
}

Result<void> GatewayLinks::SoftReset(const Context& ctx, const GwConnection& link) const {
  return Await<void>([&](Completion<void> done) { StartSoftReset(ctx, link, std::move(done)); });
}

Result<bool> GatewayLinks::IsUp(const Context& ctx, const GwConnection& link) const {
  return Await<bool>([&](Completion<bool> done) { StartIsUp(ctx, link, std::move(done)); });
}

}  // namespace qavo
