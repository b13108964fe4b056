/*
 * Builds the get group and carries out its commands: an action calls the controller through the
 * client in the config, returns at the first failure, and writes its result once every step before
 * it has succeeded. Failures leave in two ways. Either FormatCliError puts the command's name into
 * the returned error, or the text goes to the error stream here and a ReportedFailure is returned
 * in its place. The actions hold the config by reference, so it must outlive the command tree.
 */
#include "cli/diag/diag_get_commands.h"

#include <string_view>
#include <utility>

#include <fmt/format.h>

#include "cli/diag/component_versions.h"
#include "cli/diag/osfp_dumps.h"
#include "cli/frame/argument_checks.h"
#include "cli/frame/reported_failure.h"
#include "cli/output/cli_messages.h"
#include "qavoadmin.pb.h"
#include "qavodiag.pb.h"

namespace qavo::cli {

namespace {

// ifErrPrintErrAndExit1: the failure's text alone, without a line end.
Error ReportBare(CmdConfigs& config, const Error& err) {
  config.Err() << err.message();
  // The text is already on the error stream, so the caller gets a marker instead of the error;
  // returning err itself would have it shown twice.
  return ReportedFailure();
}

// Makes three calls and joins the first two by agent id. Nothing is written before the last one
// succeeds, so a failure leaves the output empty.
Result<void> ShowVersions(CmdConfigs& config, const std::string& cli_version) {
  const auto agents = config.client->ListAgents(config.ctx);
  if (!agents) return Fail(ReportBare(config, agents.error()));
  const auto gateways = config.client->GetGatewayStatus(config.ctx);
  if (!gateways) return Fail(ReportBare(config, gateways.error()));
  AgentComponentVersions versions;
  for (const auto& entry : *agents) {
    // An unset info would still read as an empty message, so has_info decides whether a null is
    // passed; that is how an agent without self-description stays distinct from one with blank
    // fields.
    versions.emplace_back(entry.agent().id(),
                          NewComponentVersionsInAgent(entry.has_info() ? &entry.info() : nullptr,
                                                      GwStatusForAgent(entry.agent().id(), *gateways)));
  }
  const auto server_version = config.client->GetVersion(config.ctx);
  if (!server_version) return Fail(ReportBare(config, server_version.error()));
  if (config.show_json) {
    const Result<std::string> json = AllVersionsJson(versions, *server_version, cli_version);
    if (!json) return Fail(ReportBare(config, json.error()));
    // No line end follows the document; scripts reading the output get exactly the JSON text.
    config.Out() << *json;
    return {};
  }
  config.Out() << AllVersionsTables(versions, *server_version, cli_version);
  return {};
}

Result<void> ShowGraph(CmdConfigs& config) {
  const auto graph = config.client->GetAgentsOSFPGraph(config.ctx);
  if (!graph) return Fail(FormatCliError("get graph", "", graph.error()));
  // The DOT text passes through unchanged but for the added line end, so it can be redirected
  // straight into a file.
  config.Out() << graph->dot_file() << "\n";
  return {};
}

// The reply is fetched before the folder is made, so a failed call leaves no folder behind.
Result<void> FetchOsfpData(CmdConfigs& config) {
  constexpr std::string_view kCommand = "get osfp-data";
  const auto reply = config.client->GetAgentsOSFPData(config.ctx);
  if (!reply) return Fail(FormatCliError(kCommand, "", reply.error()));
  const std::string folder(kOsfpDataDir);
  if (Result<void> made = EnsureDumpDirectory(folder); !made) return Fail(FormatCliError(kCommand, "", made.error()));
  // A dump that fails partway keeps the files it has already written; only the success line is
  // withheld.
  if (Result<void> dumped = DumpOsfpData(*reply, folder); !dumped) {
    return Fail(FormatCliError(kCommand, "", dumped.error()));
  }
  config.Out() << "Successfully fetched OSFP data from all agents! Please check " << folder << " dir\n";
  return {};
}

// An empty `agent` means every agent, written to files; otherwise that agent's reply goes to the
// output and no file is written. The folder is made in both cases, before the name is looked up.
Result<void> FetchOsfpJson(CmdConfigs& config, const std::string& agent) {
  constexpr std::string_view kCommand = "get osfp-json";
  const auto reply = config.client->GetAgentsOSFPJSON(config.ctx);
  if (!reply) return Fail(FormatCliError(kCommand, "", reply.error()));
  const std::string folder(kOsfpJsonDir);
  if (Result<void> made = EnsureDumpDirectory(folder); !made) return Fail(FormatCliError(kCommand, "", made.error()));
  if (!agent.empty()) {
    // The map key must match exactly: AG1 does not find ag1.
    const auto found = reply->agents().find(agent);
    if (found == reply->agents().end())
      return Fail(FormatCliErrorf(kCommand, "", "agent {} not found in replies", agent));
    config.Out() << fmt::format("Response from agent {}:\n\n{}\n", found->first, found->second);
    return {};
  }
  if (Result<void> dumped = DumpOsfpJson(*reply, folder); !dumped) {
    return Fail(FormatCliError(kCommand, "", dumped.error()));
  }
  config.Out() << "Successfully fetched OSFP JSON data from all agents! Please check " << folder << " dir\n";
  return {};
}

// getQcuByChipID: the first QCU whose silicon id is `chip_id`, exactly.
Result<void> FindQcuByChipId(CmdConfigs& config, const std::string& chip_id) {
  // Walks the agents in the order listed and stops at the first hit, so the cost is one call
  // however many QCUs there are.
  const auto agents = config.client->ListAgents(config.ctx);
  if (!agents) return Fail(ReportFailure(config.Err(), agents.error()));
  for (const auto& entry : *agents) {
    // An agent without info yields an empty message here and so no QCUs, which is why no presence
    // check is needed.
    for (const auto& qcu : entry.info().qcus()) {
      if (qcu.silicon_id() != chip_id) continue;
      config.Out() << fmt::format("QCU with Chip ID {} can be found in:\nAgent: {}\nHost: {}\nPCI ID: {}\n", chip_id,
                                  entry.agent().id(), entry.agent().spec().host(), qcu.pci_id());
      return {};
    }
  }
  return Fail(ReportFailure(config.Err(), Error(fmt::format("could not find QCU with Chip ID {}", chip_id))));
}

}  // namespace

std::unique_ptr<Command> NewDiagGetCommand(CmdConfigs& config, std::string cli_version) {
  auto get = std::make_unique<Command>("get");
  get->SetShort("Get system details");

  auto versions = std::make_unique<Command>("versions");
  versions->SetAliases({"version"})
      .SetShort("Get versions")
      .SetLong("Get versions of components in the system.")
      .SetArgsCheck(NoArgs())
      .SetAction([&config, cli_version = std::move(cli_version)](Command&, Command::Args) {
        // The version string was moved into the action, which therefore owns it after this
        // function has returned.
        return ShowVersions(config, cli_version);
      });
  get->AddCommand(std::move(versions));

  // Without an argument check, extra words after graph are ignored, whereas versions refuses them.
  auto graph = std::make_unique<Command>("graph");
  graph->SetAliases({"agent-graph", "agents-graph", "osfp-graph"})
      .SetShort("Output .dot-style graph of agents cabling state.")
      .SetLong(
          "Reads OSFP cable statues for all agents and outputs a graph as a .dot file that can be rendered using "
          "the dot CLI.\nColor coding: GW-Link Ports are orange, QCU-Link Ports are blue")
      .SetExample("\n# Render with dot \n$ qavo-admin get graph > graph.dot \n$ dot -Tpng graph.dot -o graph.png")
      .SetAction([&config](Command&, Command::Args) { return ShowGraph(config); });
  get->AddCommand(std::move(graph));

  auto data = std::make_unique<Command>("osfpdata");
  data->SetAliases({"osfp", "portstatus"})
      .SetShort("Fetches the raw OSFP connector data for all agents and stores them in the .osfp-data dir.")
      .SetAction([&config](Command&, Command::Args) { return FetchOsfpData(config); });
  get->AddCommand(std::move(data));

  // The option parser writes this string through a raw pointer and the action reads it later. The
  // action's shared copy keeps it alive after this function returns; a local string would leave
  // both with a dangling address.
  auto agent = std::make_shared<std::string>();
  auto json = std::make_unique<Command>("osfpjson");
  json->SetAliases({"osfp-json", "jsonosfp", "jsonports"})
      .SetShort(
          "Fetches the (unvalidated) OSFP connector JSON response for all agents and stores them in the .osfp-json "
          "dir.")
      .SetAction([&config, agent](Command&, Command::Args) { return FetchOsfpJson(config, *agent); });
  json->Options().AddText("agent", 'a', agent.get(), "Specify agent to fetch from");
  get->AddCommand(std::move(json));

  auto qcu = std::make_unique<Command>("qcu");
  qcu->SetShort("Get details for an QCU");
  auto by_chip_id = std::make_unique<Command>("by-chip-id <qcu_chip_id>");
  // The action reads args[0] without looking at the count, so it depends on ExactArgs(1).
  by_chip_id->SetShort("Gets details for an QCU by Chip (Silicon) ID")
      .SetArgsCheck(ExactArgs(1))
      .SetAction([&config](Command&, Command::Args args) { return FindQcuByChipId(config, args[0]); });
  qcu->AddCommand(std::move(by_chip_id));
  get->AddCommand(std::move(qcu));
  return get;
}

}  // namespace qavo::cli
