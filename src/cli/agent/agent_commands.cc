/*
 * Registers the agent commands create, get, list, remove and rename, and carries them out through
 * the controller client. AddAgentCommands binds option values to shared storage; when a command
 * runs, its action hands those values, the arguments and the shared configuration to one of the
 * functions above it. Those that take arguments check them before sending a request, and a failed
 * request becomes an error that names the command. Results go to the configured output as tables,
 * as JSON or as a success line that quiet mode suppresses.
 */
#include "cli/agent/agent_commands.h"

#include <cstdint>
#include <memory>
#include <string>

#include "base/text/white_space.h"
#include "cli/agent/agent_tables.h"
#include "cli/client/client_lookups.h"
#include "cli/completion/completion_providers.h"
#include "cli/frame/admin_command_helpers.h"
#include "cli/frame/unsigned_option_value.h"
#include "cli/output/cli_messages.h"
#include "cli/output/json_output.h"
#include "cli/output/reply_json_output.h"
#include "model/agent_exporter_defaults.h"
#include "qavoadmin.pb.h"
#include "qavouser.pb.h"

namespace qavo::cli {

namespace {

// Values of the create options. The initial values are the defaults that apply when an option is
// not given.
struct CreateAgentOptions {
  std::string agent_host;
  std::uint16_t agent_port = 8080;
  std::uint16_t exporter_port = kDefaultAgentExporterPort;
  std::string exporter_metrics_path{kDefaultAgentExporterMetricsPath};
  bool force_agent = false;
};

Result<void> CreateAgent(const CmdConfigs& config, const CreateAgentOptions& vars, Command::Args args) {
  if (args.empty()) {
    return Fail(
        FormatCliErrorf("create agent", "", "Agent name must be provided. Use \"--help\" to get the command syntax"));
  }
  const std::string& name = args[0];
  // Trimming serves the test only: a host of nothing but white space is refused, while any other
  // host is sent as given, including blanks around it.
  if (TrimWhiteSpace(vars.agent_host).empty()) {
    return Fail(FormatCliErrorf("create agent", name,
                                "Host address for the agent must be provided. Use \"--host\" to provide the host "
                                "address"));
  }
  yorngrpc::CreateAgentRequest request;
  request.mutable_agent()->set_id(name);
  yorngrpc::AgentSpec& spec = *request.mutable_agent()->mutable_spec();
  spec.set_host(vars.agent_host);
  spec.set_port(vars.agent_port);
  spec.mutable_exporter()->set_port(vars.exporter_port);
  spec.mutable_exporter()->set_metrics_path(vars.exporter_metrics_path);
  // The request states the option the other way round: force turns validation off.
  request.set_validate(!vars.force_agent);
  // Written before the request, so it also appears when the creation then fails, and quiet mode
  // does not hold it back.
  if (vars.force_agent) config.Out() << "WARNING: --force: Agent connection is not validated\n";
  if (const Result<void> created = config.client->CreateAgent(config.ctx, request); !created) {
    return Fail(FormatCliError("create agent", name, created.error()));
  }
  PrintSuccess(config, "create agent", name);
  return {};
}

Result<void> GetAgent(const CmdConfigs& config, bool qcu_attributes, Command::Args args) {
  if (args.size() != 1) {
    return Fail(FormatCliErrorf("get agent", "", "exactly one agent name should be provided on the command line"));
  }
  const std::string& name = args[0];
  // Both lookups finish before anything is printed, and a failure of either ends the command,
  // whether or not attributes were asked for.
  const Result<yorngrpc::ListAgentsReply_Entry> entry = GetAgentEntryByID(*config.client, config.ctx, name);
  if (!entry) return Fail(FormatCliError("get agent", name, entry.error()));
  yorngrpc::ListQCUAttributesRequest request;
  request.add_agents(name);
  const Result<yorngrpc::ListQCUAttributesReply> attributes = config.client->ListAllQCUAttributes(config.ctx, request);
  if (!attributes) return Fail(FormatCliError("get agent", name, attributes.error()));

  if (config.show_json) {
    if (!qcu_attributes) return PrintJson(config, RecordJson(*entry));
    // Having no attributes is a valid JSON answer, printed as null, while the table form below
    // reports it as an error.
    if (attributes->entries().empty()) return PrintJson(config, std::string("null"));
    return PrintJson(config, RecordJson(std::vector<yorngrpc::ListQCUAttributesReply_Entry>(
                                 attributes->entries().begin(), attributes->entries().end())));
  }
  // Built before the attribute check, so an error in the details is reported first, and no table
  // is printed unless both steps succeed.
  const Result<PrettyTable> details = AgentDetailsTable(*entry);
  if (!details) return Fail(FormatCliError("get agent", name, details.error()));
  // Besides giving the message, this keeps entries(0) below within range; without the option that
  // index is not evaluated.
  if (qcu_attributes && attributes->entries().empty()) {
    return Fail(FormatCliErrorf("get agent", name, "no attributes found"));
  }
  details->Fprint(config.Out());
  (qcu_attributes ? QcuAttributesTable(attributes->entries(0)) : AgentQcusTable(*entry)).Fprint(config.Out());
  return {};
}

Result<void> ListAgents(const CmdConfigs& config) {
  const Result<std::vector<yorngrpc::ListAgentsReply_Entry>> entries = config.client->ListAgents(config.ctx);
  if (!entries) return Fail(FormatCliError("list agents", "", entries.error()));
  if (config.show_json) {
    // The client gives a plain list; it is put back into a reply message so that the JSON has the
    // reply's form. An empty list is printed here, whereas the table form fails.
    yorngrpc::ListAgentsReply reply;
    reply.mutable_entries()->Assign(entries->begin(), entries->end());
    return PrintJson(config, ToJSON(reply));
  }
  if (entries->empty()) {
    return Fail(
        FormatCliErrorf("list agents", "", "No agent has been added yet! Use \"create agent\" command to add agents"));
  }
  AgentListTable(*entries).Fprint(config.Out());
  return {};
}

Result<void> RemoveAgents(const CmdConfigs& config, Command::Args args) {
  if (args.empty()) return Fail(FormatCliErrorf("remove agent", "", "No agent specified"));
  // Agents are removed one request at a time, and the first failure ends the loop: with a, b, c
  // and a failure on b, a stays removed and c is not tried.
  for (const std::string& name : args) {
    if (const Result<void> removed = config.client->RemoveAgent(config.ctx, name); !removed) {
      return Fail(FormatCliError("remove agent", name, removed.error()));
    }
    PrintSuccess(config, "remove agent", name);
  }
  return {};
}

Result<void> RenameAgent(const CmdConfigs& config, Command::Args args) {
  // Must come first: args[0] and args[1] below are read without a further size test.
  if (const Result<void> checked = CheckRenameArgs("rename agent", "agent", args); !checked) return checked;
  yorngrpc::RenameAgentRequest request;
  request.set_old_agent_id(args[0]);
  request.set_new_agent_id(args[1]);
  const Result<yorngrpc::RenameAgentReply> renamed = config.client->RenameAgent(config.ctx, request);
  if (!renamed) return Fail(FormatCliError("rename agent", "", renamed.error()));
  // The new name shown comes from the reply, not from the command line.
  PrintSuccess(config, "rename agent", fmt::format("{}  --> renamed to --> {}", args[0], renamed->new_agent_id()));
  return {};
}

}  // namespace

// The actions capture config by reference, so it must outlive the commands. They read its fields
// only when they run, so values set after registration take effect.
void AddAgentCommands(const CommandGroups& groups, CmdConfigs& config) {
  const CompletionProvider agent_ids = FirstArgumentOnly(ListAgentCompletions(config, false));

  // The options get raw pointers into this object, and the action reads it when the command runs.
  // The action's copy of the shared pointer keeps the object alive after this function returns.
  auto create_vars = std::make_shared<CreateAgentOptions>();
  Command& create = AddEntityCommand(*groups.create, "agent AGENT_NAME", "Create an agent",
                                     "Add/Create an agent on the QAVO Controller.");
  create.SetArgumentCompletion(NoArgumentCompletions).SetAction([&config, create_vars](Command&, Command::Args args) {
    return CreateAgent(config, *create_vars, args);
  });
  create.Options().AddText("host", '\0', &create_vars->agent_host, "Provide the host for the agent");
  create.Options().Add(UnsignedOption("port", '\0', &create_vars->agent_port, "Provide the port for the agent"));
  create.Options().Add(UnsignedOption("exporter-port", '\0', &create_vars->exporter_port,
                                      "Provide the port for the yorn-exporter associated with this agent"));
  create.Options().AddText("exporter-metrics-path", '\0', &create_vars->exporter_metrics_path,
                           "Provide the metrics path for the yorn-exporter associated with this agent");
  create.Options().AddBool("force", 'f', &create_vars->force_agent,
                           "Creates agent without validating connection and agent platform");

  // Shared for the same reason as the create options: the get action owns a share of the flag that
  // its option points to, and reads it only when it runs.
  auto qcu_attributes = std::make_shared<bool>(false);
  Command& get = AddEntityCommand(*groups.get, "agent AGENT_NAME", "Get info for an agent",
                                  "Get information for an existing agent on the QAVO Controller.");
  get.SetArgumentCompletion(agent_ids).SetAction(
      [&config, qcu_attributes](Command&, Command::Args args) { return GetAgent(config, *qcu_attributes, args); });
  get.Options().AddBool("qcu-attributes", '\0', qcu_attributes.get(), "Show all QCU attributes");

  AddEntityCommand(*groups.list, "agent", "List connected agents", "List connected agents on the QAVO Controller.")
      .SetAliases({"agents"})
      .SetArgumentCompletion(NoArgumentCompletions)
      .SetAction([&config](Command&, Command::Args) { return ListAgents(config); });

  AddEntityCommand(*groups.remove, "agent AGENT_NAME", "Remove an agent", "Remove an agent from the QAVO Controller.")
      .SetArgumentCompletion(agent_ids)
      .SetAction([&config](Command&, Command::Args args) { return RemoveAgents(config, args); });

  AddEntityCommand(*groups.rename, "agent OLD_AGENT NEW_AGENT", "Rename available agents",
                   "Rename available agents on the QAVO Controller.")
      .SetAliases({"agents"})
      .SetArgumentCompletion(agent_ids)
      .SetAction([&config](Command&, Command::Args args) { return RenameAgent(config, args); });
}

}  // namespace qavo::cli
