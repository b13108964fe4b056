// GatewayLinks drives gateway links through the agents of a fabric core
// object: the requests that disable, configure, enable and soft-reset one
// link end and read its state, the same for a connection (X first, then
// Y), the bring-up of a port or a connection with its retries, and the
// parallel bring-up or take-down of a list of connections
// (EnableGwLinkConnections), which the configure sequence of a partition
// of several segments and the gateway and sync link tests call.
//
// A link end counts as up when its agent reports it GW_LINK_READY_STATE_UP
// with a failure count below 2. Both ends of a connection address each
// other: before a connection is first configured, each end's address is
// derived from its machine's gateway NIC (gateway_link_mac.h) and written
// into the ends' shared layer-2 configurations, where later runs find it.
//
// A bring-up that never sees its link up is no error: it ends with up
// false after the last attempt, and the parallel run counts it among the
// failures it returns. Agent errors come back unchanged. Every agent is
// looked up afresh for each request, so an agent removed meanwhile is no
// longer called.
//
// Every operation is started on the agents' asynchronous forms and driven
// by their completions; the pause between two status reads of a bring-up
// is a timer of the agent's (Agent::AsyncPause). The parallel runs thus
// start every bring-up, take-down or soft reset at once, however many
// links there are, and go on from the completion of the last; the
// settling pause after a parallel run is a timer of an agent's too. No
// thread waits for a started run; the synchronous operations wait for
// their started forms.
//
// Thread-safety: the operations may be called from any thread; a view of
// its fabric core object, it must not outlive it, nor the operations it
// started. Operations on one connection must not run concurrently with
// others on the same connection (they write its shared layer-2
// configurations); the parallel runs keep to that.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string_view>
#include <vector>

#include "base/async/completion.h"
#include "base/async/context.h"
#include "base/error/error.h"
#include "fabric/cabling/osfp_cable_data.h"
#include "fabric/links/gateway_link_connection.h"
#include "fabric/links/gateway_link_mac.h"
#include "logging/logger.h"
#include "metrics/counter_vec.h"
#include "yorn.pb.h"
#include "yorn/fabric_core.h"
#include "yorn/gateway/gateway_link_timings.h"
#include "yorn/yorn.h"

namespace qavo {

// How a bring-up ended: whether the link came up, the attempts made (on
// an error, those completed before the failing one) and the error.
struct GatewayLinkBringUp {
  bool up = false;
  std::uint32_t attempts = 0;
  std::optional<Error> error;
};

// The FEC a link end is configured with, and why the cable could not be
// told, if it could not. The FEC is on whatever the cable.
struct GatewayLinkFecState {
  yorngrpc::GatewayLinkConfig::GatewayLinkFEC fec = yorngrpc::GatewayLinkConfig::GWL_FEC_ENABLED;
  std::optional<Error> error;
};

class GatewayLinks {
 public:
  // `bringup_retry_count` counts the attempts after which a link was not
  // up, under the label "link"; null counts nothing.
  GatewayLinks(const Yorn& yorn, const Logger& logger, std::shared_ptr<metrics::CounterVec> bringup_retry_count,
               GatewayLinkTimings timings = {});

  // ---- One link end ----

  Result<void> Disable(const Context& ctx, const fabric::GatewayLinkPort& port) const;
  Result<void> Enable(const Context& ctx, const fabric::GatewayLinkPort& port) const;
  // Sends the end's layer-2 configuration, FEC and packetized sync. Fails
  // without a configuration or without a remote address; a cable that
  // cannot be read is logged ("gwlink_cable_data_not_found") and the end
  // configured with FEC on all the same.
  Result<void> Configure(const Context& ctx, const fabric::GatewayLinkPort& port) const;
  Result<void> SoftResetAssert(const Context& ctx, const fabric::GatewayLinkPort& port) const;
  Result<void> SoftResetDeassert(const Context& ctx, const fabric::GatewayLinkPort& port) const;
  // The end's status from its agent's gateway status.
  Result<yorngrpc::GatewayLinkStatus> Status(const Context& ctx, const fabric::GatewayLinkPort& port) const;
  Result<bool> IsUp(const Context& ctx, const fabric::GatewayLinkPort& port) const;
  // The type of the cable in the end's cage, from its verified cable data.
  Result<fabric::CableType> GetCableType(const Context& ctx, const fabric::GatewayLinkPort& port) const;
  GatewayLinkFecState GetFECState(const Context& ctx, const fabric::GatewayLinkPort& port) const;
  // The end's address, from its machine's gateway NIC.
  Result<fabric::GwLinkMacAddress> GetUniqueMACAddress(const Context& ctx, const fabric::GatewayLinkPort& port) const;
  // Up to the attempt limit of disable, configure, enable and a wait for
  // the end to come up.
  [[nodiscard]] GatewayLinkBringUp ResetAndBringUp(const Context& ctx, const fabric::GatewayLinkPort& port) const;

  // ---- One connection: X, then Y; the first error ends it ----

  Result<void> Disable(const Context& ctx, const fabric::GatewayLinkConnection& link) const;
  // Gives the ends their addresses when either lacks one, then configures
  // them.
  Result<void> Configure(const Context& ctx, const fabric::GatewayLinkConnection& link) const;
  Result<void> Enable(const Context& ctx, const fabric::GatewayLinkConnection& link) const;
  // Asserts X, asserts Y, releases X, releases Y.
  Result<void> SoftReset(const Context& ctx, const fabric::GatewayLinkConnection& link) const;
  // Both ends up.
  Result<bool> IsUp(const Context& ctx, const fabric::GatewayLinkConnection& link) const;
  // As for a port, waiting for both ends; a connection that came up is
  // soft-reset.
  [[nodiscard]] GatewayLinkBringUp ResetAndBringUp(const Context& ctx, const fabric::GatewayLinkConnection& link) const;

  // ---- Every connection of a list, in parallel ----

  // Brings every connection up (`enable`) or disables it, one task per
  // connection or, with `handle_ports_separately` (links through a
  // switch), per port. Returns how many connections (or ports) did not
  // come up, or the first error; after a run without either it waits for
  // the links to settle. An empty list returns 0 at once.
  Result<std::uint32_t> EnableGwLinkConnections(const Context& ctx,
                                                const std::vector<fabric::GatewayLinkConnection>& links, bool enable,
                                                bool handle_ports_separately) const;
  // The same started: `done` receives the outcome on the thread that ends
  // the run's last step. `links` is copied; this object must stay alive
  // until `done` has been called.
  void StartEnableGwLinkConnections(const Context& ctx, const std::vector<fabric::GatewayLinkConnection>& links,
                                    bool enable, bool handle_ports_separately, Completion<std::uint32_t> done) const;
  // Soft-resets every connection, one task each; the first error.
  Result<void> SoftResetGwLinkConnections(const Context& ctx,
                                          const std::vector<fabric::GatewayLinkConnection>& links) const;

 private:
  struct BringUpSubject;
  class BringUpRun;

  // Receives an outcome that carries its own error.
  template <typename T>
  using Receiver = std::function<void(T)>;

  // ---- The started forms: each calls its completion once, on whichever
  // thread ends its last step; ports and connections are copied ----

  // Starts `operation(agent, done)` on the agent of `port`, or fails `done`
  // with "unknown GatewayLinkPort <operation> agent <id>".
  template <typename Out, typename Operation>
  void StartOnPortAgent(const fabric::GatewayLinkPort& port, std::string_view operation, Completion<Out> done,
                        Operation start) const;
  void StartLinkConfig(const Context& ctx, const fabric::GatewayLinkPort& port, yorngrpc::GatewayLinkConfig config,
                       std::string_view operation, Completion<void> done) const;
  void StartSoftReset(const Context& ctx, const fabric::GatewayLinkPort& port,
                      yorngrpc::GatewayConfigureGwLinkSoftResetRequest::SoftResetState state,
                      std::string_view operation, Completion<void> done) const;
  void StartDisable(const Context& ctx, const fabric::GatewayLinkPort& port, Completion<void> done) const;
  void StartEnable(const Context& ctx, const fabric::GatewayLinkPort& port, Completion<void> done) const;
  void StartConfigure(const Context& ctx, const fabric::GatewayLinkPort& port, Completion<void> done) const;
  void StartStatus(const Context& ctx, const fabric::GatewayLinkPort& port,
                   Completion<yorngrpc::GatewayLinkStatus> done) const;
  void StartIsUp(const Context& ctx, const fabric::GatewayLinkPort& port, Completion<bool> done) const;
  void StartCableType(const Context& ctx, const fabric::GatewayLinkPort& port,
                      Completion<fabric::CableType> done) const;
  void StartFECState(const Context& ctx, const fabric::GatewayLinkPort& port, Receiver<GatewayLinkFecState> done) const;
  void StartUniqueMACAddress(const Context& ctx, const fabric::GatewayLinkPort& port,
                             Completion<fabric::GwLinkMacAddress> done) const;
  // The pause of a poll, timed by the port's agent. Without that agent it
  // fails at once; the status read that follows names the agent.
  void StartPause(const Context& ctx, const fabric::GatewayLinkPort& port, Completion<void> done) const;
  void StartResetAndBringUp(const Context& ctx, const fabric::GatewayLinkPort& port,
                            Receiver<GatewayLinkBringUp> done) const;

  void StartDisable(const Context& ctx, const fabric::GatewayLinkConnection& link, Completion<void> done) const;
  // Derives and writes both ends' addresses unless both have one.
  void StartAddressing(const Context& ctx, const fabric::GatewayLinkConnection& link, Completion<void> done) const;
  void StartConfigure(const Context& ctx, const fabric::GatewayLinkConnection& link, Completion<void> done) const;
  void StartEnable(const Context& ctx, const fabric::GatewayLinkConnection& link, Completion<void> done) const;
  void StartSoftReset(const Context& ctx, const fabric::GatewayLinkConnection& link, Completion<void> done) const;
  void StartIsUp(const Context& ctx, const fabric::GatewayLinkConnection& link, Completion<bool> done) const;
  void StartResetAndBringUp(const Context& ctx, const fabric::GatewayLinkConnection& link,
                            Receiver<GatewayLinkBringUp> done) const;

  // Disables, configures and enables a port or a connection.
  template <typename Item>
  void StartCycle(const Context& ctx, const Item& item, Completion<void> done) const;
  // Up to the attempt limit of `subject`'s cycle, each followed by status
  // reads every poll period until it is up or its time-out has passed.
  void StartBringUp(const Context& ctx, BringUpSubject subject, Receiver<GatewayLinkBringUp> done) const;

  // ---- The parallel runs, started; their lists are copied ----

  using Connections = std::vector<fabric::GatewayLinkConnection>;
  void StartEnablePerConnection(const Context& ctx, Connections links, Completion<std::uint32_t> done) const;
  void StartEnablePerPort(const Context& ctx, Connections links, std::vector<fabric::GatewayLinkPort> ports,
                          Completion<std::uint32_t> done) const;
  // Brings every item up, all at once, stopping at the first error; each
  // that stays down is logged ("gwlink_down", its text under `key`) and
  // counted.
  template <typename Item>
  void StartBringUpEach(const Context& ctx, std::vector<Item> items, std::string_view key,
                        Completion<std::uint32_t> done) const;
  // Disables every item, all at once; 0 (nothing fails to go down) or the
  // first error in the order of the items.
  template <typename Item>
  void StartDisableEach(const Context& ctx, std::vector<Item> items, Completion<std::uint32_t> done) const;
  void StartSoftResetEach(const Context& ctx, Connections links, Completion<void> done) const;
  // The settling pause after a parallel run, timed by the agent of `port`.
  // An agent removed meanwhile ends the pause at once.
  void StartSettle(const Context& ctx, const fabric::GatewayLinkPort& port, Completion<void> done) const;

  const Yorn& yorn_;
  const Logger& logger_;
  const std::shared_ptr<metrics::CounterVec> bringup_retry_count_;  // null: not counted
  const GatewayLinkTimings timings_;
};

// The gateway links of `core`, with its logger, its timings and, when it
// has an exporter, the process's bring-up retry counter.
GatewayLinks GatewayLinksOf(const FabricCore& core);

}  // namespace qavo
