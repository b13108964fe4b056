/*
 * Builds the two discovery commands and carries out their runs against the controller. Agent
 * discovery fetches the announced agents, then either creates the unmanaged ones or prints what it
 * got. Cluster discovery checks the topology options, fetches candidates, filters and ranks them,
 * and then lists them or hands one to the creation path. A position in the ranked list is the ID
 * that the user passes back, so listing and choosing share the same filter and ranking. Option
 * values live in shared objects that parsing fills before an action reads them.
 */
#include "cli/discover/discovery_commands.h"

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <memory>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include <fmt/format.h>

#include "base/text/duration_text.h"
#include "base/text/json_writer.h"
#include "base/values/random_id.h"
#include "cli/cluster/create_cluster_by_agents.h"
#include "cli/cluster/topology_names.h"
#include "cli/completion/completion_providers.h"
#include "cli/completion/fixed_name_completions.h"
#include "cli/discover/cluster_option_tables.h"
#include "cli/discover/cluster_options.h"
#include "cli/discover/cluster_prompt.h"
#include "cli/frame/admin_command_helpers.h"
#include "cli/frame/unsigned_option_value.h"
#include "cli/output/ascii_lower_case.h"
#include "cli/output/cli_messages.h"
#include "cli/output/json_output.h"
#include "cli/output/reply_json_output.h"
#include "model/agent_exporter_defaults.h"
#include "qavoadmin.pb.h"
#include "schema/canonical_json.h"

namespace qavo::cli {

namespace {

// discover agent

std::string GetAutoAddAgentID(const yorngrpc::ListDiscoveredAgentsReply_Entry& entry) {
  return fmt::format("{}-{}", entry.ip(), entry.port());
}

// Joins the timestamp's seconds and nanoseconds into one wall-clock time and subtracts it from
// now. The result is negative when the timestamp lies ahead of the local clock.
std::chrono::nanoseconds SinceLastSeen(const google::protobuf::Timestamp& last_seen) {
  const auto seen =
      std::chrono::system_clock::time_point(std::chrono::duration_cast<std::chrono::system_clock::duration>(
          std::chrono::seconds(last_seen.seconds()) + std::chrono::nanoseconds(last_seen.nanos())));
  return std::chrono::system_clock::now() - seen;
}

// Fetches the controller's current agents and matches on host and port, not on ID, so an agent
// registered under another name still counts as managed. Hosts are compared as plain text, and an
// agent without a spec does not match.
Result<bool> IsManaged(const CmdConfigs& config, const yorngrpc::ListDiscoveredAgentsReply_Entry& entry) {
  const Result<std::vector<yorngrpc::ListAgentsReply_Entry>> agents = config.client->ListAgents(config.ctx);
  if (!agents) return Fail(agents.error());
  return std::ranges::any_of(*agents, [&](const yorngrpc::ListAgentsReply_Entry& agent) {
    return agent.agent().has_spec() && agent.agent().spec().host() == entry.ip() &&
           agent.agent().spec().port() == entry.port();
  });
}

// Creates the announced agents that are not managed yet, in the order of the reply. An error part
// way through ends the loop, and nothing here undoes the agents created before it.
Result<void> AutoAddAgents(const CmdConfigs& config, const yorngrpc::ListDiscoveredAgentsReply& reply) {
  bool added_any = false;
  for (const yorngrpc::ListDiscoveredAgentsReply_Entry& entry : reply.agents()) {
    // Listed anew for every entry, so an address listed twice is added once.
    const Result<bool> managed = IsManaged(config, entry);
    if (!managed) return Fail(FormatCliError("discover agents", "cannot list agents", managed.error()));
    if (*managed) continue;
    const std::string id = GetAutoAddAgentID(entry);
    yorngrpc::CreateAgentRequest request;
    request.set_validate(true);
    request.mutable_agent()->set_id(id);
    yorngrpc::AgentSpec& spec = *request.mutable_agent()->mutable_spec();
    spec.set_host(entry.ip());
    spec.set_port(entry.port());
    // The exporter's port and path come from the shared defaults, not from the announcement.
    spec.mutable_exporter()->set_port(kDefaultAgentExporterPort);
    spec.mutable_exporter()->set_metrics_path(std::string(kDefaultAgentExporterMetricsPath));
    if (const Result<void> created = config.client->CreateAgent(config.ctx, request); !created) {
      // An unsupported platform is told apart by this text inside the error message, so a change
      // of that wording on the controller's side would turn a skipped agent into a failed command.
      if (created.error().message().find("unsupported agent platform") == std::string::npos) {
        return Fail(FormatCliError("discover agents", "cannot create agent", created.error()));
      }
      // Printed in quiet mode too, unlike the line for an added agent.
      config.Out() << fmt::format("Couldn't add agent {}: Unsupported platform\n", id);
      continue;
    }
    added_any = true;
    if (!config.quiet_mode) config.Out() << fmt::format("Added agent {}\n", id);
  }
  // Also printed when the agents that were tried all had unsupported platforms, since only a
  // successful creation sets added_any.
  if (!config.quiet_mode && !added_any) config.Out() << "No new agents found\n";
  return {};
}

// Adding takes precedence over JSON output: with both flags the agents are added and plain text
// messages are printed.
Result<void> DiscoverAgents(const CmdConfigs& config, bool auto_add) {
  const Result<yorngrpc::ListDiscoveredAgentsReply> reply =
      config.client->ListDiscoveredAgents(config.ctx, yorngrpc::ListDiscoveredAgentsRequest());
  if (!reply) return Fail(FormatCliError("discover agents", "", reply.error()));
  if (auto_add) return AutoAddAgents(config, *reply);
  if (config.show_json) {
    const Result<std::string> json = ToJSON(*reply);
    if (json) {
      config.Out() << *json << "\n";
    } else {
      config.Err() << fmt::format("unable to marshal discover agents message to json: {}\n", json.error().message());
    }
    return {};
  }
  PrettyTable table;
  table.AddHeader(Row{"Host", "Port", "Network Interface", "Time Since Last Seen", "Agent Auto-Add ID"});
  table.AddSeparator();
  for (const yorngrpc::ListDiscoveredAgentsReply_Entry& entry : reply->agents()) {
    // The last column comes from the helper that auto-add uses, so it shows the ID the agent would
    // be created under.
    table.AddRow(Row{entry.ip(), std::to_string(entry.port()), entry.net_interface(),
                     DurationText(SinceLastSeen(entry.last_seen())), GetAutoAddAgentID(entry)});
  }
  table.AddSeparator();
  table.Fprint(config.Out());
  return {};
}

// discover cluster

struct DiscoverClustersOptions {
  // When empty, the request names no agents, and the user is told that all agents are assumed.
  std::vector<std::string> agent_list;
  // Topology names are matched in lower case exactly as written here; "all" leaves the request's
  // field unset.
  std::string qcu_link_domain_topology = "all";
  std::string gateway_topology = "all";
  // Number of agents in a cluster; 0 turns the size filter off.
  std::uint32_t size = 0;
  bool auto_create = false;
  // Position in the ranked list, counted from 0. As 0 is a valid choice, the value alone cannot
  // tell whether the option was given; DiscoverClusters gets that as add_given.
  std::uint32_t add_by_idx = 0;
  // When empty, GetClusterName generates a name.
  std::string cluster_name;
  bool yes_to_prompt = false;
};

// Turns the option texts into request fields. For "all" nothing is set, so the enum keeps its
// undefined value. The caller runs this before contacting the controller, so a misspelt topology
// such as "Mesh" costs no call.
Result<yorngrpc::ListDiscoveredClustersRequest> ValidateInput(const DiscoverClustersOptions& vars) {
  yorngrpc::ListDiscoveredClustersRequest request;
  request.mutable_agents_ids()->Assign(vars.agent_list.begin(), vars.agent_list.end());
  if (vars.qcu_link_domain_topology == "mesh") {
    request.set_qculink_topology(yorngrpc::QCULD_TT_MESH);
  } else if (vars.qcu_link_domain_topology == "torus") {
    request.set_qculink_topology(yorngrpc::QCULD_TT_TORUS);
  } else if (vars.qcu_link_domain_topology != "all") {
    return Fail(FormatCliErrorf("discover cluster", "",
                                "invalid qcuLink topology type, only 'mesh', 'torus' and 'all' are supported"));
  }
  if (vars.gateway_topology == "looped") {
    request.set_gw_topology(yorngrpc::GWLD_TT_LOOPED);
  } else if (vars.gateway_topology != "all") {
    return Fail(FormatCliErrorf("discover cluster", "",
                                "invalid gateway topology type, only 'looped' and 'all' are supported"));
  }
  return request;
}

// Names the filters that led to an empty result; a size of 0 is shown as "all", matching its
// meaning as no filter.
Error NoClustersFound(const DiscoverClustersOptions& vars) {
  return Error(fmt::format("no clusters found with properties: qculink-topology={}, gw-topology={}, size={}",
                           vars.qcu_link_domain_topology, vars.gateway_topology,
                           vars.size > 0 ? std::to_string(vars.size) : "all"));
}

// A given name is used as it stands. Otherwise one is generated from the prefix "cl", in a form
// like cl-0a1b2c3d.
Result<std::string> GetClusterName(const DiscoverClustersOptions& vars) {
  if (!vars.cluster_name.empty()) return vars.cluster_name;
  Result<std::string> name = GenerateWithPrefix("cl");
  if (!name) return Fail(FormatCliError("generate cluster name", "", name.error()));
  return name;
}

// The single-cluster record of a creation in JSON mode.
Result<std::string> SingleClusterRecord(const std::string& name, const ClusterOption& option, bool created,
                                        const std::string& created_out, const std::string& err) {
  JsonWriter writer = JsonWriter::Indented(std::string(kRecordIndent));
  writer.BeginObject();
  writer.Key("Name");
  writer.String(name);
  writer.Key("Cluster");
  // The option is written through the same writer, so its fields nest under "Cluster" with the
  // record's own indentation.
  if (const Result<void> written = WriteCanonicalJson(writer, option); !written) return Fail(written.error());
  writer.Key("Created");
  writer.Bool(created);
  writer.Key("CreatedOut");
  writer.String(created_out);
  writer.Key("Err");
  writer.String(err);
  writer.EndObject();
  return std::move(writer).Take();
}

// Ends the process at once with `status`, after what the run has written.
[[noreturn]] void EndProcess(const CmdConfigs& config, int status) {
  // _Exit does not promise to write out buffered data, so both streams of the run and the C
  // library's buffers are flushed first.
  config.Out().flush();
  config.Err().flush();
  std::fflush(nullptr);
  // The connection's threads are still running: static destructors must not.
  std::_Exit(status);
}

// Runs the creation with both of the run's streams writing into one text,
// and prints the record of its outcome; a failed creation ends the process.
Result<void> CreateWithCapturedOutput(CmdConfigs& config, const std::string& name, const ClusterOption& option,
                                      const CreateClusterOptions& create) {
  // One buffer serves both streams, so normal and error messages stand in the record in the order
  // they were written.
  std::ostringstream capture;
  std::ostream* const out = std::exchange(config.out, &capture);
  std::ostream* const err = std::exchange(config.err, &capture);
  const Result<void> created = CreateClusterByAgents(config, create);
  // The real streams are put back before any return: config outlives this function, while capture
  // does not, and the record below has to reach the real output.
  config.out = out;
  config.err = err;
  const Result<std::string> record =
      SingleClusterRecord(name, option, created.has_value(), capture.str(), created ? "" : created.error().message());
  if (!record) return Fail(record.error());
  config.Out() << *record << "\n";
  // The failure already stands in the record's "Err" field, so the process ends with status 1 here
  // instead of passing the error up to the caller.
  if (!created) EndProcess(config, 1);
  return {};
}

// Settles the name, shows the cluster and asks, then creates it. In JSON mode the table and the
// question are both skipped, so --showjson together with --add creates without confirmation.
Result<void> CreateChosenCluster(CmdConfigs& config, const DiscoverClustersOptions& vars, const ClusterOption& option) {
  const Result<std::string> name = GetClusterName(vars);
  if (!name) return Fail(FormatCliError("discover cluster", "", name.error()));
  if (!config.show_json) {
    config.Out() << "The following cluster will be created:\n\n";
    NamedClusterTable(*name, option).Fprint(config.Out());
    config.Out() << "\n";
    // --auto-create counts as consent; a cluster picked with --add is asked about unless
    // --yes-to-prompt is set.
    if (!vars.auto_create && !vars.yes_to_prompt) {
      const Result<bool> yes = PromptCreateCluster(std::cin, config.Out());
      if (!yes) return Fail(FormatCliError("discover cluster", "", yes.error()));
      if (!*yes) {
        // Declining is an ordinary outcome and returns success, with no creation request sent.
        config.Out() << "Nothing done. Exiting..\n";
        return {};
      }
    }
  }
  // The creation takes topologies as lower-case names, so the option's enum values are turned into
  // text first. An undefined topology is not caught here but left for the creation to refuse.
  const CreateClusterOptions create{
      .agent_list = ClusterAgentList(option),
      .cluster_name = *name,
      .qcu_link_domain_topology = AsciiLowerCase(GetQcuLinkDomTopologyTypeStr(option.qculink_topology())),
      .cluster_topology = AsciiLowerCase(GetGWTopologyTypeStr(option.gw_topology())),
      .num_qcu_link_domains = static_cast<int>(option.num_qculink_domains()),
      .create_default_allocation = false,
  };
  if (config.show_json) return CreateWithCapturedOutput(config, *name, option, create);
  if (const Result<void> created = CreateClusterByAgents(config, create); !created) {
    return Fail(FormatCliError("auto-add cluster", *name, created.error()));
  }
  return {};
}

// Runs from option check to result: validate, fetch, filter, rank, then create one option or list
// them all. Creation is chosen by --auto-create first and by --add second; with neither, the
// options are just listed.
Result<void> DiscoverClusters(CmdConfigs& config, const DiscoverClustersOptions& vars, bool add_given) {
  // Written to the error stream so that JSON on the output stream stays parseable. It comes before
  // validation, so a refused topology is preceded by it as well.
  if (vars.agent_list.empty()) config.Err() << "NOTE: No agents provided, assuming all agents\n\n";
  const Result<yorngrpc::ListDiscoveredClustersRequest> request = ValidateInput(vars);
  if (!request) return Fail(request.error());
  const Result<yorngrpc::ListDiscoveredClustersReply> reply =
      config.client->ListDiscoveredClusters(config.ctx, *request);
  if (!reply) return Fail(FormatCliError("discover cluster", "", reply.error()));
  std::vector<ClusterOption> options(reply->options().begin(), reply->options().end());
  // Filtering comes before ranking, so IDs count only the options that remain. An option listed as
  // ID 2 without --size can become ID 0 with it; the same filters are needed when listing and when
  // adding.
  if (vars.size > 0) options = FilterBySize(options, vars.size);
  const std::vector<ClusterOption> ranked = SortClustersBySuitability(std::move(options));
  // Past this point there is at least one option, which front() and size() - 1 below depend on.
  if (ranked.empty()) return Fail(NoClustersFound(vars));

  // Stays null when the options are only to be listed; otherwise it points into ranked, which
  // lives until the creation returns.
  const ClusterOption* chosen = nullptr;
  if (vars.auto_create) {
    chosen = &ranked.front();
  } else if (add_given) {
    // With three options the valid IDs are 0 to 2, so 3 is refused with the range [0:2].
    if (vars.add_by_idx >= ranked.size()) {
      return Fail(Error(fmt::format("cluster ID {} is out of range of discovered clusters list [0:{}]", vars.add_by_idx,
                                    ranked.size() - 1)));
    }
    chosen = &ranked[vars.add_by_idx];
  }
  if (chosen != nullptr) return CreateChosenCluster(config, vars, *chosen);

  if (config.show_json) {
    // A new reply is filled from ranked, because the received one still has the controller's order
    // and the options that --size dropped. The JSON array index thus equals the ID in the table.
    yorngrpc::ListDiscoveredClustersReply ranked_reply;
    ranked_reply.mutable_options()->Assign(ranked.begin(), ranked.end());
    return PrintJson(config, ToJSON(ranked_reply));
  }
  MultipleClustersTable(ranked).Fprint(config.Out());
  config.Out() << "\n";
  return {};
}

}  // namespace

// Registers both commands with their options and actions. The options write through raw pointers
// after this function has returned, so the values are held by shared pointers that the actions
// capture. config is captured by reference and must outlive the commands.
void AddDiscoveryCommands(const CommandGroups& groups, CmdConfigs& config) {
  auto auto_add = std::make_shared<bool>(false);
  Command& agents = AddEntityCommand(*groups.discover, "agent", "Discover agents", "");
  agents.SetAliases({"agents"})
      .SetArgumentCompletion(NoArgumentCompletions)
      .SetAction([&config, auto_add](Command&, Command::Args) { return DiscoverAgents(config, *auto_add); });
  agents.Options().AddBool("auto-add", 'a', auto_add.get(),
                           "Auto add all discovered agents that have been seen in the last 30 seconds");

  auto vars = std::make_shared<DiscoverClustersOptions>();
  Command& clusters =
      AddEntityCommand(*groups.discover, "cluster", "Discover clusters from agents",
                       "Discover clusters based on server agents. If no list is specified with --agents, all agents "
                       "will be considered. ");
  clusters.SetAliases({"clusters"}).Hide().SetArgumentCompletion(NoArgumentCompletions);
  OptionSet& options = clusters.Options();
  options.AddTextList("agents", '\0', &vars->agent_list, "Specify a comma separated list of agents")
      .SetCompletion(ListAgentCompletions(config, true));
  options
      .AddText("qculinkdomain-topology", 'i', &vars->qcu_link_domain_topology,
               "Specify the QCU-Link topology to discover")
      .SetCompletion(ListQcuLinkDomainTopologyCompletions());
  options.AddText("gateway-topology", 'g', &vars->gateway_topology, "Specify the GW-Link topology to discover")
      .SetCompletion(ListGatewayLinkDomainTopologyCompletions());
  options.Add(UnsignedOption("size", 's', &vars->size,
                             "Limit discovery to only list valid clusters of given size (num agents)"));
  // Kept for the action below, which asks changed() to tell --add 0 from no --add at all. The
  // option must therefore stay at its address while more options are added.
  const Option& add = options.Add(
      UnsignedOption("add", '\0', &vars->add_by_idx, "Create cluster by ID from list of discovered clusters"));
  options.AddBool("auto-create", 'a', &vars->auto_create, "Automatically create the most suitable cluster");
  options.AddBool("yes-to-prompt", 'y', &vars->yes_to_prompt, "If set, create cluster without prompt");
  options.AddText("cluster-name", 'n', &vars->cluster_name,
                  "Name the created cluster (only works with --auto-create/--add)");
  // Capturing add by reference binds to the option itself, not to the local name, so it remains
  // usable after this function returns for as long as the option exists.
  clusters.SetAction(
      [&config, vars, &add](Command&, Command::Args) { return DiscoverClusters(config, *vars, add.changed()); });
}

}  // namespace qavo::cli
