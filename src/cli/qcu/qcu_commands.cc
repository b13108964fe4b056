/*
 * Builds the commands that list QCUs and their attributes and that read, set, attach or detach
 * QCUs of one agent, and holds the actions behind them. An action checks its arguments, calls the
 * controller through config.client, and writes a table, JSON or a line of text to config.Out().
 * The listings return failures as formatted text, while failed diag calls go through ReportFailure
 * to config.Err(). The commands keep a reference to config, so it must outlive them, and they read
 * the client only when an action runs.
 */
#include "cli/qcu/qcu_commands.h"

#include <algorithm>
#include <cstdint>
#include <limits>
#include <optional>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include <fmt/format.h>

#include "base/text/json_writer.h"
#include "cli/completion/completion_providers.h"
#include "cli/frame/argument_checks.h"
#include "cli/frame/reported_failure.h"
#include "cli/frame/unsigned_option_value.h"
#include "cli/output/cli_messages.h"
#include "cli/output/json_output.h"
#include "cli/output/pretty_table.h"
#include "qavoadmin.pb.h"
#include "qavodiag.pb.h"
#include "qavouser.pb.h"
#include "schema/plain_json.h"

namespace qavo::cli {

namespace {

// Writes `json` and a line end, or fails with the encoding's error.
Result<void> WriteJson(std::ostream& out, const Result<std::string>& json) {
  // The text is encoded in full before this point, so a failed encoding leaves the output empty
  // rather than cut short.
  if (!json) return Fail(json.error());
  out << *json << "\n";
  return {};
}

// One row per attribute of `qcus` (hardware id -> attributes): hardware ids
// in numeric order, names in text order, the id on its QCU's first row
// only. With `agent`, a first column holds it on the first row written.
template <typename AttributesMap>
void AddAttributeRows(PrettyTable& table, const AttributesMap& qcus, std::optional<std::string> agent) {
  // A protobuf map has no defined order, so the keys are copied and sorted. Sorting numbers rather
  // than text puts 2 before 10.
  std::vector<std::uint32_t> ids;
  for (const auto& [id, attributes] : qcus) ids.push_back(id);
  std::ranges::sort(ids);
  for (const std::uint32_t id : ids) {
    std::vector<std::string> names;
    for (const auto& [name, value] : qcus.at(id).attributes()) names.push_back(name);
    std::ranges::sort(names);
    // Printed once and then blanked by the exchange below. A QCU without attributes never enters
    // the inner loop and so gets no row: ids 10, 2 and 0 with 2 empty give rows for 0 and 10 only.
    std::string qcu = ValueText(id);
    for (const std::string& name : names) {
      Row row;
      // The exchange empties the text but leaves the optional set, so later rows still get a blank
      // first cell and keep the header's column count. Only std::nullopt drops the column.
      if (agent) row.push_back(std::exchange(*agent, ""));
      row.push_back(std::exchange(qcu, ""));
      row.push_back(name);
      row.push_back(qcus.at(id).attributes().at(name));
      table.AddRow(std::move(row));
    }
  }
}

Result<void> ListQcus(CmdConfigs& config) {
  const auto agents = config.client->ListAgents(config.ctx);
  if (!agents) return Fail(FormatCliError("list qcus", "", agents.error()));
  if (config.show_json) {
    // The array of agents is written by hand because its keys, AgentID and QCUs, are not the
    // message's own field names; each QCU inside is written by WritePlainJson.
    JsonWriter writer = JsonWriter::Indented(std::string(kRecordIndent));
    writer.BeginArray();
    for (const auto& entry : *agents) {
      writer.BeginObject();
      writer.Key("AgentID");
      writer.String(entry.agent().id());
      writer.Key("QCUs");
      // An agent without QCUs gets null rather than an empty array, whereas a reply without agents
      // still gives an empty outer array.
      if (entry.info().qcus().empty()) {
        writer.Null();
      } else {
        writer.BeginArray();
        for (const auto& qcu : entry.info().qcus()) {
          // Returning here drops the unfinished writer, and nothing has been printed yet.
          if (const Result<void> written = WritePlainJson(writer, qcu); !written) return Fail(written.error());
        }
        writer.EndArray();
      }
      writer.EndObject();
    }
    writer.EndArray();
    return WriteJson(config.Out(), std::move(writer).Take());
  }
  PrettyTable table;
  table.AddHeader({"Agent", "QCU", "PCI", "Device", "Firmware", "Architecture", "QcuIdAttr"});
  table.AddSeparator();
  for (const auto& entry : *agents) {
    // Shown on the agent's first row and blank after that. An agent without QCUs has no row here,
    // though the JSON form does list it.
    std::string agent = entry.agent().id();
    for (int position = 0; position < entry.info().qcus_size(); ++position) {
      const auto& qcu = entry.info().qcus(position);
      // The QCU column is the position in the agent's report, and Device is the hardware id. If an
      // agent reports ids 2 and 0, the rows read 0 with device 2, then 1 with device 0. The diag
      // commands take the hardware id, so the number to pass them is the one under Device.
      table.AddRow({std::exchange(agent, ""), ValueText(position), qcu.pci_id(), ValueText(qcu.qcu_hw_id()),
                    qcu.firmware_version(), fmt::format("{} ({})", qcu.arch_id(), qcu.arch_name()), qcu.qcu_id_attr()});
    }
  }
  table.AddSeparator();
  table.Fprint(config.Out());
  return {};
}

Result<void> ListQcuAttributes(CmdConfigs& config) {
  const yorngrpc::ListQCUAttributesRequest request;
  // The two tools ask different services, but the replies share one type, so the code below serves
  // both.
  const auto reply = config.IsAdmin() ? config.client->ListAllQCUAttributes(config.ctx, request)
                                      : config.client->ListQCUAttributes(config.ctx, request);
  if (!reply) return Fail(FormatCliError("list qcu attributes", "", reply.error()));
  if (config.show_json) return WriteJson(config.Out(), RecordJson(*reply));
  PrettyTable table;
  table.AddHeader({"Agent", "QCU", "Attribute", "Value"});
  table.AddSeparator();
  for (const auto& entry : reply->entries()) AddAttributeRows(table, entry.qcu_attributes(), entry.agent());
  table.AddSeparator();
  table.Fprint(config.Out());
  return {};
}

// The options of one attribute subcommand.
struct AttributeOptions {
  // Hardware ids used when --qcus is not given.
  std::vector<std::uint32_t> qcus{0, 1, 2, 3};
  // 0 is a legal value to set, so this field cannot tell whether --value was given; value_option
  // answers that.
  std::uint64_t value = 0;
  // Not owned: it points to the option held by the subcommand. It stays null in the get group.
  const Option* value_option = nullptr;
};

// Checked inside the action so that the message can name the verb and the attribute. The actions
// read args[0] only after this has passed.
Result<void> CheckAgentGiven(std::string_view verb, const QcuAttributeCommand& attribute, Command::Args args) {
  if (args.empty()) {
    return Fail(
        FormatCliErrorf(verb, attribute.name, "Agent name must be provided. Use \"--help\" to get the command syntax"));
  }
  return {};
}

Result<void> GetAttribute(CmdConfigs& config, const QcuAttributeCommand& attribute, const AttributeOptions& options,
                          Command::Args args) {
  if (Result<void> given = CheckAgentGiven("get", attribute, args); !given) return given;
  yorngrpc::DiagGetQcuAttributesRequest request;
  request.set_agent(args[0]);
  // The command table keeps the type as a plain int, which spares its header the protobuf include;
  // the cast turns it back into the enum.
  request.add_attr_types(static_cast<yorngrpc::QcuAttributeType>(attribute.type));
  request.mutable_qcu_hw_ids()->Add(options.qcus.begin(), options.qcus.end());
  const auto reply = config.client->GetAgentQcuAttributes(config.ctx, request);
  if (!reply) return Fail(ReportFailure(config.Err(), reply.error()));
  if (config.show_json) return WriteJson(config.Out(), RecordJson(*reply));
  PrettyTable table;
  table.AddHeader({"QCU", "Attribute", "Value"});
  table.AddSeparator();
  // The reply concerns one agent, so there is no agent column, matching the three-cell header
  // above.
  AddAttributeRows(table, reply->qcu_attributes(), std::nullopt);
  table.AddSeparator();
  table.Fprint(config.Out());
  return {};
}

Result<void> SetAttribute(CmdConfigs& config, const QcuAttributeCommand& attribute, const AttributeOptions& options,
                          Command::Args args) {
  if (Result<void> given = CheckAgentGiven("set", attribute, args); !given) return given;
  // Asks whether the option was given, not what it holds: --value 0 passes, a missing --value is
  // refused before any call.
  if (!options.value_option->changed()) {
    return Fail(ReportFailure(config.Err(), Error("--value needs to be provided a value")));
  }
  yorngrpc::DiagSetQcuAttributesRequest request;
  request.set_agent(args[0]);
  request.set_attr_type(static_cast<yorngrpc::QcuAttributeType>(attribute.type));
  // The request carries the number as decimal text, so even 18446744073709551615 arrives
  // unchanged.
  request.set_value(std::to_string(options.value));
  request.mutable_qcu_hw_ids()->Add(options.qcus.begin(), options.qcus.end());
  if (const auto set = config.client->SetAgentQcuAttributes(config.ctx, request); !set) {
    return Fail(ReportFailure(config.Err(), set.error()));
  }
  return {};
}

using AttributeAction = Result<void> (*)(CmdConfigs&, const QcuAttributeCommand&, const AttributeOptions&,
                                         Command::Args);

// The group `verb` with one subcommand per attribute.
std::unique_ptr<Command> NewAttributeGroup(CmdConfigs& config, std::string_view verb, std::string short_help,
                                           std::string_view subcommand_help, AttributeAction action) {
  auto group = std::make_unique<Command>(std::string(verb));
  group->SetShort(std::move(short_help));
  // The reference points into a constexpr array with static storage, so the action may keep it
  // after the loop has ended.
  for (const QcuAttributeCommand& attribute : kQcuAttributeCommands) {
    // Each subcommand has its own options. The parser writes into them through raw pointers, and
    // the action's shared copy keeps them alive after this function returns.
    auto options = std::make_shared<AttributeOptions>();
    auto command = std::make_unique<Command>(fmt::format("{} AGENT_NAME", attribute.name));
    // The help text is a parameter, so its format cannot be checked at compile time. It may use
    // one placeholder, for the attribute's name.
    command->SetShort(fmt::format(fmt::runtime(subcommand_help), attribute.name))
        .SetArgumentCompletion(NoCompletions())
        .SetAction([&config, &attribute, options, action](Command&, Command::Args args) {
          return action(config, attribute, *options, args);
        });
    command->Options().Add(std::make_unique<Option>("qcus", '\0', "Specify a comma separated list of qcus",
                                                    std::make_unique<QcuHwIdListValue>(&options->qcus)));
    // Only set takes a value. SetAttribute reads value_option without a null check and so depends
    // on this branch.
    if (verb == "set") {
      options->value_option =
          &command->Options().Add(UnsignedOption("value", '\0', &options->value, "Specify an attribute value"));
    }
    group->AddCommand(std::move(command));
  }
  return group;
}

// parseAgentIDAndQcuHwID: the agent as typed and the hardware id as an
// unsigned 32-bit decimal number.
Result<std::uint32_t> ParseQcuHwId(std::ostream& err, const std::string& text) {
  // Checking the digits first gives a sign, a 0x prefix or an empty text the same clear message.
  // What is left for the parse below to refuse is size: 4294967295 passes and 4294967296 does not.
  if (!IsDecimalDigits(text)) {
    err << text << " is not a valid numeric QCU Hardware ID\n";
    return Fail(ReportedFailure());
  }
  const Result<std::uint64_t> id = ParseUnsigned(text, std::numeric_limits<std::uint32_t>::max());
  if (!id) return Fail(ReportFailure(err, id.error()));
  // Nothing is cut off, because the limit above is the largest 32-bit value.
  return static_cast<std::uint32_t>(*id);
}

using QcuOperation = Result<void> (Client::*)(const Context&, std::string_view, std::uint32_t);

// Attach and detach differ only in the client method and the words printed. The action keeps
// `done` as a view, so callers must pass text that outlives the command, such as a literal.
std::unique_ptr<Command> NewQcuOperationCommand(CmdConfigs& config, std::string use, std::string short_help,
                                                QcuOperation operation, std::string_view done) {
  auto command = std::make_unique<Command>(std::move(use));
  command->SetShort(std::move(short_help))
      .SetArgsCheck(ExactArgs(2))
      .SetAction([&config, operation, done](Command&, Command::Args args) -> Result<void> {
        // The check for exactly two arguments has already run, so both indexes exist. A bad id
        // ends the action before the controller is called.
        const Result<std::uint32_t> id = ParseQcuHwId(config.Err(), args[1]);
        if (!id) return Fail(id.error());
        if (const Result<void> ran = ((*config.client).*operation)(config.ctx, args[0], *id); !ran) {
          return Fail(ReportFailure(config.Err(), ran.error()));
        }
        config.Out() << fmt::format("{} QCU {}:{}\n", done, args[0], *id);
        return {};
      });
  return command;
}

}  // namespace

void AddQcuListCommands(Command& list, CmdConfigs& config) {
  // Decided while building: the user tool has no such subcommand, so "list qcu" there ends in the
  // list group's own error.
  if (config.IsAdmin()) {
    auto qcus = std::make_unique<Command>("qcu");
    qcus->SetAliases({"qcus"})
        .SetShort("List QCUs")
        .SetLong("List QCUs available on the agents.")
        .SetArgumentCompletion(NoCompletions())
        .SetAction([&config](Command&, Command::Args) { return ListQcus(config); });
    list.AddCommand(std::move(qcus));
  }
  auto attributes = std::make_unique<Command>("qcu-attrs");
  attributes->SetAliases({"qcu-attributes", "qcu-attribs", "qcu-attr"})
      .SetShort("List QCU attributes")
      .SetLong("List attributes from QCUs on the agents.")
      .SetArgumentCompletion(NoCompletions())
      .SetAction([&config](Command&, Command::Args) { return ListQcuAttributes(config); });
  list.AddCommand(std::move(attributes));
}

std::unique_ptr<Command> NewDiagQcuCommand(CmdConfigs& config) {
  auto qcu = std::make_unique<Command>("qcu");
  qcu->SetShort("Operations to run on QCUs");
  qcu->AddCommand(NewQcuOperationCommand(config, "attach <agent_id> <qcu_hw_id>",
                                         "Attached a YORN agent to an QCU. Useful to get the real-time QCU status",
                                         &Client::AttachQcu, "Attached to"));
  qcu->AddCommand(NewQcuOperationCommand(config, "detach <agent_id> <qcu_hw_id>", "Detaches YORN agent from an QCU",
                                         &Client::DetachQcu, "Detached from"));
  qcu->AddCommand(
      NewAttributeGroup(config, "get", "Get QCU information", "Get {} qcu attributes for an agent", GetAttribute));
  // NewAttributeGroup recognises the verb by the text "set" when it adds --value. Changing the
  // word in one place only would leave SetAttribute with a null option.
  qcu->AddCommand(
      NewAttributeGroup(config, "set", "Set QCU properties", "Set {} qcu attributes for an agent", SetAttribute));
  return qcu;
}

}  // namespace qavo::cli
