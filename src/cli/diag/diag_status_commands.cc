/*
 * Builds the status group, whose commands each fetch one reply and show it as JSON or as a table.
 * ShowStatus reports a failed call, StatusTable picks the form and starts the table, and an
 * Add...Rows function fills in one agent. An agent in error is named on the error stream and left
 * out of the table without failing the command. The sync table alone bypasses ShowStatus, because
 * it is rendered to text and then wrapped in a second table.
 */
#include "cli/diag/diag_status_commands.h"

#include <algorithm>
#include <array>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include <fmt/format.h>

#include "cli/diag/diag_status_texts.h"
#include "cli/frame/argument_checks.h"
#include "cli/frame/reported_failure.h"
#include "cli/output/json_output.h"
#include "cli/output/pretty_table.h"
#include "fabric/links/qcu_link.h"
#include "qavodiag.pb.h"

namespace qavo::cli {

namespace {

// The rows of the link table. Both ids are shown for an agent even when the reply lacks them.
constexpr std::array<std::string_view, 2> kGatewayLinks = {"L0", "L1"};
// The order of the port cells, which has to stay the same as in the header that ShowSync passes.
constexpr std::array<std::string_view, 8> kSyncPorts = {"N0", "N1", "S0", "S1", "W0", "W1", "E0", "E1"};

// Shows `reply` as JSON, or names the agents in error on the error stream
// and gives the table, header and separator first, that `add_rows` fills
// from each agent without error; nullopt once the JSON is written.
template <typename Reply, typename AddRows>
std::optional<PrettyTable> StatusTable(CmdConfigs& config, const Reply& reply, Row header, AddRows add_rows) {
  // The JSON holds the whole reply, errors included, so the agents in error are not named
  // separately.
  if (config.show_json) {
    const Result<std::string> json = ToJSON(reply);
    if (json) {
      config.Out() << *json;
    } else {
      config.Err() << "unable to marshal protobuf message to json: " << json.error().message() << "\n";
    }
    return std::nullopt;
  }
  // All errors are reported before the first row is built, in a pass of their own.
  for (const auto& agent : reply.agents()) {
    if (!agent.error().empty()) config.Err() << fmt::format("error ({}): {}\n", agent.agent_id(), agent.error());
  }
  PrettyTable table;
  table.AddHeader(std::move(header));
  table.AddSeparator();
  for (const auto& agent : reply.agents()) {
    if (agent.error().empty()) add_rows(table, agent);
  }
  return table;
}

// A status command whose table is written as it stands, with a closing
// separator when `closed`.
template <typename Reply, typename AddRows>
Result<void> ShowStatus(CmdConfigs& config, const Result<Reply>& reply, Row header, bool closed, AddRows add_rows) {
  if (!reply) return Fail(ReportFailure(config.Err(), reply.error()));
  std::optional<PrettyTable> table = StatusTable(config, *reply, std::move(header), add_rows);
  // No table means that the JSON branch has dealt with the reply already.
  if (!table) return {};
  if (closed) table->AddSeparator();
  table->Fprint(config.Out());
  return {};
}

// One row per QCU; an agent without QCUs adds none.
void AddQcuRows(PrettyTable& table, const yorngrpc::DiagGetQcuStatusReply::Agent& agent) {
  std::string name = agent.agent_id();
  for (const auto& qcu : agent.qcu_status().qcus()) {
    // exchange hands out the id once and leaves an empty string, so only the agent's first row
    // carries its name.
    Row row{std::exchange(name, ""), ValueText(qcu.qcu_hw_id()),
            std::string(QcuAttachStateText(qcu.status().attach_state())),
            std::string(QcuConfigureStateText(qcu.status().config_state()))};
    // Goes by the column list and not by the reported links, so a link that is missing leaves an
    // empty cell and the cells after it stay under their headings.
    for (const std::string_view column : fabric::kQcuLinkIds) {
      std::string cell;
      // Of two links with the same id the later one counts.
      for (const auto& link : qcu.links()) {
        if (link.id() == column) cell = QcuLinkCellText(link);
      }
      row.push_back(std::move(cell));
    }
    table.AddRow(std::move(row));
  }
}

void AddGatewayLinkRows(PrettyTable& table, const yorngrpc::DiagGetGatewayStatusReply::Agent& agent) {
  std::string name = agent.agent_id();
  const auto& links = agent.gateway_status().gw_links().links();
  for (const std::string_view id : kGatewayLinks) {
    const auto found = links.find(std::string(id));
    // Both branches are references, to the map's entry or to the shared default message, so
    // nothing is copied and an absent link shows default values.
    const yorngrpc::GatewayLinkStatus& link =
        found == links.end() ? yorngrpc::GatewayLinkStatus::default_instance() : found->second;
    const yorngrpc::GatewayLinkL2Config& l2 = link.config().l2_config();
    table.AddRow({std::exchange(name, ""), std::string(id), GwLinkConfigModeText(link.config().mode()),
                  std::string(GwLinkReadyStateText(link.ready())), ValueText(link.rx_total_pkts()),
                  ValueText(link.rx_good_pkts()), ValueText(link.rx_ack_count()), ValueText(link.rx_nak_count()),
                  ValueText(link.tx_total_pkts()), MacAddressText(l2.local_mac_upper(), l2.local_mac_lower()),
                  MacAddressText(l2.remote_mac_upper(), l2.remote_mac_lower()), ValueText(l2.vlan_id()),
                  ValueText(link.driver_loaded())});
  }
}

void AddSpbRows(PrettyTable& table, const yorngrpc::DiagGetGatewayStatusReply::Agent& agent) {
  std::string name = agent.agent_id();
  const auto& bridges = agent.gateway_status().spbs().qcus();
  // Counts upwards instead of iterating, since a protobuf map has no fixed order. Keys 0 to 3 thus
  // come out as QCU0, QCU1, QCU2, QCU3.
  for (std::uint32_t k = 0; k < static_cast<std::uint32_t>(bridges.size()); ++k) {
    const auto found = bridges.find(k);
    const yorngrpc::GatewayPacketBridgeStatus& bridge =
        found == bridges.end() ? yorngrpc::GatewayPacketBridgeStatus::default_instance() : found->second;
    table.AddRow({std::exchange(name, ""), fmt::format("QCU{}", k), std::string(SpbWiredText(bridge.config().wired())),
                  ValueText(bridge.cmd_pkt_count()), ValueText(bridge.sync_reg_pkt_count()),
                  ValueText(bridge.error_pkt_count()), ValueText(bridge.version())});
  }
}

// Adds two rows per agent, the ports' inward states above their outward ones. An agent whose sync
// mode is 0 is left out.
void AddSyncRows(std::ostream& out, PrettyTable& table, const yorngrpc::DiagGetGatewayStatusReply::Agent& agent) {
  const yorngrpc::GatewaySyncStatus& sync = agent.gateway_status().sync();
  if (sync.mode() == 0) return;
  // The mode text is given the output stream while the table is still being built, so anything
  // written there comes ahead of the table.
  Row in{agent.agent_id(), SyncStatusModeText(sync, out)};
  // Two blanks stand under the agent and the mode, which keeps the outward states below the
  // matching ports.
  Row out_row{"", ""};
  for (const std::string_view port : kSyncPorts) {
    // Only the two known directions are asked for, so neither fails.
    in.push_back(SyncPortStateText(sync, std::string(port), "in").value_or(""));
    out_row.push_back(SyncPortStateText(sync, std::string(port), "out").value_or(""));
  }
  table.AddRow(std::move(in));
  table.AddRow(std::move(out_row));
}

// The sync table is an inner table of the agents' ports, each of its lines
// one row of an outer table headed by "SyncPorts" over the port columns.
Result<void> ShowSync(CmdConfigs& config) {
  const auto reply = config.client->GetGatewayStatus(config.ctx);
  if (!reply) return Fail(ReportFailure(config.Err(), reply.error()));
  const std::optional<PrettyTable> inner =
      StatusTable(config, *reply, {"Agent", "Sync Mode", "N0", "N1", "S0", "S1", "W0", "W1", "E0", "E1"},
                  [&config](PrettyTable& table, const auto& agent) { AddSyncRows(config.Out(), table, agent); });
  if (!inner) return {};
  PrettyTable outer;
  // The padding is a fixed 27 blanks; it does not follow the widths of the inner table's columns.
  outer.AddHeader({std::string(27, ' ') + "| SyncPorts"});
  const std::string text = inner->Render();
  // Cuts the text at its line ends. A missing line end makes find return npos, which min turns
  // into the text's size. As `at` may equal the size, text ending in a line end gives one last
  // empty row: "a\nb\n" yields "a", "b" and "".
  for (std::size_t at = 0; at <= text.size();) {
    const std::size_t end = std::min(text.find('\n', at), text.size());
    outer.AddRow({text.substr(at, end - at)});
    at = end + 1;
  }
  outer.Fprint(config.Out());
  return {};
}

// One row per interface, with the two flags spelled out as UP or DOWN and YES or NO.
void AddNetInterfaceRows(PrettyTable& table, const yorngrpc::DiagGetNetInterfaceStatusReply::Agent& agent) {
  std::string name = agent.agent_id();
  for (const auto& nic : agent.network_status().network_interfaces()) {
    table.AddRow({std::exchange(name, ""), nic.name(), nic.type(), nic.address(),
                  HardwareAddressText(nic.mac_address()), nic.driver(), nic.version(), nic.businfo(),
                  nic.is_active() ? "UP" : "DOWN", nic.is_rnic() ? "YES" : "NO"});
  }
}

// Makes a command that takes no arguments; the status commands share it so that a stray word is
// refused by each of them.
std::unique_ptr<Command> NewStatusLeaf(std::string word, std::string short_help, Command::Action action) {
  auto command = std::make_unique<Command>(std::move(word));
  command->SetShort(std::move(short_help)).SetArgsCheck(NoArgs()).SetAction(std::move(action));
  return command;
}

}  // namespace

std::unique_ptr<Command> NewDiagStatusCommand(CmdConfigs& config) {
  auto status = std::make_unique<Command>("status");
  status->SetShort("Show detailed low-level status");
  status->AddCommand(
      NewStatusLeaf("qcu", "Show a summary of QCU and QCU-Link status", [&config](Command&, Command::Args) {
        // The link headings come from the same list that AddQcuRows walks, so a change to that
        // list changes headings and cells together.
        Row header{"Agent", "QCU", "AttachStatus", "ConfigStatus"};
        header.insert(header.end(), fabric::kQcuLinkIds.begin(), fabric::kQcuLinkIds.end());
        // The fetched result is a temporary bound to a reference parameter; it lives until
        // ShowStatus returns, which is long enough because the table is printed inside.
        return ShowStatus(config, config.client->GetQcuStatus(config.ctx), std::move(header), false, AddQcuRows);
      }));

  // Has no action of its own. Its three commands make the same gateway status call and differ in
  // the part of the reply they show.
  auto gateway = std::make_unique<Command>("gateway");
  gateway->SetShort("Show gateway peripheral details");
  gateway->AddCommand(NewStatusLeaf("sync", "Show gateway sync port state.",
                                    [&config](Command&, Command::Args) { return ShowSync(config); }));
  // The thirteen headings match the cells of AddGatewayLinkRows by position alone, so a new column
  // has to be added in both places.
  gateway->AddCommand(
      NewStatusLeaf("link", "Show gateway link (QCU-GW Links) port state.", [&config](Command&, Command::Args) {
        return ShowStatus(config, config.client->GetGatewayStatus(config.ctx),
                          {"Agent", "Link ID", "ConfigMode", "Ready", "rxTotalPkts", "rxGoodPkts", "rxAckcount",
                           "rxNakCount", "txTotalPkts", "Local MAC", "Remote MAC", "VLAN", "GWLink Driver Loaded"},
                          false, AddGatewayLinkRows);
      }));
  gateway->AddCommand(
      NewStatusLeaf("spb", "Show gateway packet bridge (SPB) state.", [&config](Command&, Command::Args) {
        return ShowStatus(
            config, config.client->GetGatewayStatus(config.ctx),
            {"Agent", "SPB", "Wired-to-GW Links", "CmdPktCnt", "SyncRegPktCnt", "ErrorPktCount", "Version"}, false,
            AddSpbRows);
      }));
  status->AddCommand(std::move(gateway));

  // The one table here that asks for a closing separator.
  status->AddCommand(
      NewStatusLeaf("net-interfaces", "Show a summary of network interface status", [&config](Command&, Command::Args) {
        return ShowStatus(
            config, config.client->GetNetInterfaceStatus(config.ctx),
            {"Agent", "Network Interface", "Type", "Address", "MAC", "Driver", "Version", "Bus Info", "State", "RNIC"},
            true, AddNetInterfaceRows);
      }));
  return status;
}

}  // namespace qavo::cli
