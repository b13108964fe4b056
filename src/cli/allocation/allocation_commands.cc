/*
 * Defines the allocation commands: listing for administrators and users, and create, get and
 * remove for administrators. Creating is the involved one: the options given select a mode, the
 * positional name is checked against that mode, and one of four paths then lists candidates or
 * sends a create request. Listing candidates and creating by index both go through the same
 * search, so that an index refers to the same kind of list that was shown. Inner steps return
 * plain errors, and the outer function of each command puts the command words and the name in
 * front.
 */
#include "cli/allocation/allocation_commands.h"

#include <cstdint>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "base/text/white_space.h"
#include "cli/completion/completion_providers.h"
#include "cli/frame/admin_command_helpers.h"
#include "cli/frame/mutually_exclusive_flags.h"
#include "cli/frame/unsigned_option_value.h"
#include "cli/output/cli_messages.h"
#include "cli/output/json_output.h"
#include "cli/output/pretty_table.h"
#include "cli/output/reply_json_output.h"
#include "qavoadmin.pb.h"
#include "qavouser.pb.h"

namespace qavo::cli {

namespace {

enum class CreateAllocationMode { kListOptions, kByIndex, kBySize, kByAgents };

// Targets of the create command's options, written by the option parser. For size and index, -1
// stands for "not given", so a typed 0 counts as given: index 0 is the first candidate, and size 0
// is refused later on.
struct CreateAllocationOptions {
  std::string allocation_name;
  std::string cluster_id;
  int allocation_size = -1;
  int allocation_index = -1;
  bool list_allocations_flag = false;
  // The cap applies to creating by index as well, because that path repeats the search with it. An
  // index beyond the cap used there won't be found unless the cap is raised too.
  std::uint32_t max_allocation_options = 10;
  std::vector<std::string> agents_list;
};

// Converts a candidate's agent count into the size shown: three agents are listed as size 12.
constexpr int kQcusPerAgent = 4;

// Size is deliberately not exclusive with index or options, since both of those need it for the
// search. What is ruled out is agents together with any of the other three, and index together
// with options. Each pair is entered from both sides.
MutuallyExclusiveFlags CreateAllocationExclusions() {
  MutuallyExclusiveFlags exclusions;
  exclusions.DefineMutuallyExclusivity("agents", {"options", "index", "size"});
  exclusions.DefineMutuallyExclusivity("size", {"agents"});
  exclusions.DefineMutuallyExclusivity("index", {"agents", "options"});
  exclusions.DefineMutuallyExclusivity("options", {"agents", "index"});
  return exclusions;
}

// The mode the options select; later options in this order win.
Result<CreateAllocationMode> ChooseMode(const CreateAllocationOptions& vars) {
  // Without any option the mode stays kByAgents, so the request goes out with a name and an empty
  // agent list, and the controller's answer decides the outcome.
  CreateAllocationMode mode = CreateAllocationMode::kByAgents;
  std::set<std::string> used;
  if (vars.allocation_size != -1) {
    used.insert("size");
    mode = CreateAllocationMode::kBySize;
  }
  // Checked after size because the two are used together: --size 8 --index 1 has to end as
  // kByIndex, with the size serving only the search.
  if (vars.allocation_index != -1) {
    // Reached for -2 and below, as -1 means "not given". Refusing them here lets CreateByIndex
    // turn the index into an unsigned number without checking the sign again.
    if (vars.allocation_index < 0) {
      return Fail(
          Error("a allocation index number from the list must be provided. Use \"--options\" to get a list of possible "
                "allocations"));
    }
    used.insert("index");
    mode = CreateAllocationMode::kByIndex;
  }
  if (!vars.agents_list.empty()) {
    used.insert("agents");
    mode = CreateAllocationMode::kByAgents;
  }
  if (vars.list_allocations_flag) {
    used.insert("options");
    mode = CreateAllocationMode::kListOptions;
  }
  // Runs after the options have been collected, so a mode picked from a conflicting set, such as
  // agents with size, doesn't leave this function.
  if (const Result<void> verified = CreateAllocationExclusions().Verify(used); !verified) {
    return Fail(verified.error());
  }
  return mode;
}

Error PositiveSizeNeeded() {
  return Error("a positive allocation size must be provided. Use \"--size\" to supply a valid size");
}

// Asks the controller for free allocations of the wanted size and copies them out of the reply, in
// the reply's order. That order matters, because the position in this list is the index the
// administrator types.
Result<std::vector<yorngrpc::AllocationSpec>> FetchOptions(const CmdConfigs& config,
                                                           const CreateAllocationOptions& vars) {
  // Also catches a size that was not given at all, since its -1 is not positive. The conversion to
  // an unsigned number below relies on this check: -1 would otherwise become a huge size.
  if (vars.allocation_size <= 0) return Fail(PositiveSizeNeeded());
  yorngrpc::FindAllocationsRequest request;
  request.set_max_num_options(vars.max_allocation_options);
  request.set_cluster_id(vars.cluster_id);
  request.set_allocation_size(static_cast<std::uint32_t>(vars.allocation_size));
  const Result<yorngrpc::FindAllocationsReply> reply = config.client->FindAllocations(config.ctx, request);
  if (!reply) return Fail(reply.error());
  return std::vector<yorngrpc::AllocationSpec>(reply->allocations().begin(), reply->allocations().end());
}

// One row per agent, with index, cluster and size on the candidate's first row only. Candidate 0
// with agents a and b shows size 8 beside a, and then b under three blank cells. A candidate
// without agents leaves no row, but the later ones keep their index.
PrettyTable AllocationOptionsTable(const std::vector<yorngrpc::AllocationSpec>& options) {
  PrettyTable table;
  table.AddHeader(Row{"Index", "Cluster", "Size", "Agents"});
  table.AddSeparator();
  for (std::size_t index = 0; index < options.size(); ++index) {
    const yorngrpc::AllocationSpec& option = options[index];
    for (int agent = 0; agent < option.agent_ids_size(); ++agent) {
      if (agent == 0) {
        table.AddRow(Row{std::to_string(index), option.cluster_id(),
                         std::to_string(kQcusPerAgent * option.agent_ids_size()), option.agent_ids(0)});
      } else {
        table.AddRow(Row{"", "", "", option.agent_ids(agent)});
      }
    }
  }
  table.AddSeparator();
  return table;
}

Result<void> ListOptions(const CmdConfigs& config, const CreateAllocationOptions& vars) {
  const Result<std::vector<yorngrpc::AllocationSpec>> options = FetchOptions(config, vars);
  if (!options) return Fail(options.error());
  // JSON is handled before the check for an empty list, so a search without results is a normal
  // JSON answer but a failure in table form.
  if (config.show_json) {
    std::map<std::size_t, yorngrpc::AllocationSpec> numbered;
    // Keyed by position, so that the number to pass as --index is part of the JSON output.
    for (std::size_t index = 0; index < options->size(); ++index) numbered.emplace(index, (*options)[index]);
    return PrintJson(config, RecordJson(numbered));
  }
  if (options->empty()) {
    return Fail(Error("no free allocation option found for the given size. Use \"--size\" flag to change the size"));
  }
  AllocationOptionsTable(*options).Fprint(config.Out());
  return {};
}

// Shared by explicit agent lists and by candidates picked by index. The two bring different
// container types, a vector and a protobuf repeated field, hence the generic parameter. Just the
// name and the agents are sent; a cluster given on the command line is not part of this request.
Result<void> CreateByAgents(const CmdConfigs& config, const std::string& name, const auto& agent_ids) {
  yorngrpc::CreateAllocationRequest request;
  request.mutable_allocation()->set_id(name);
  request.mutable_allocation()->mutable_spec()->mutable_agent_ids()->Assign(agent_ids.begin(), agent_ids.end());
  if (const Result<void> created = config.client->CreateAllocation(config.ctx, request); !created) return created;
  PrintSuccess(config, "create allocation", name);
  return {};
}

// Nothing is remembered from an earlier --options run: the search is repeated, and the index
// counts in the fresh reply. The size, cluster and cap should therefore be the same as when the
// list was shown.
Result<void> CreateByIndex(const CmdConfigs& config, const CreateAllocationOptions& vars) {
  const Result<std::vector<yorngrpc::AllocationSpec>> options = FetchOptions(config, vars);
  if (!options) return Fail(options.error());
  // Indexes start at 0, so with three candidates 0 to 2 are accepted and 3 is refused. An empty
  // search result refuses every index here, before the element is read.
  if (static_cast<std::size_t>(vars.allocation_index) >= options->size()) {
    return Fail(
        Error(fmt::format("invalid allocation index number '{}' provided. Use \"--options\" to get a list of "
                          "possible allocations",
                          vars.allocation_index)));
  }
  return CreateByAgents(config, vars.allocation_name, (*options)[vars.allocation_index].agent_ids());
}

// Leaves the choice of agents to the controller: the request carries requirements, namely name,
// cluster and size, in place of a finished allocation.
Result<void> CreateBySize(const CmdConfigs& config, const CreateAllocationOptions& vars) {
  if (vars.allocation_size <= 0) return Fail(PositiveSizeNeeded());
  // Trimming serves the test alone. A name of blanks is refused, but any other name is sent with
  // its blanks kept.
  if (TrimWhiteSpace(vars.allocation_name).empty()) return Fail(Error("allocation name must be provided"));
  yorngrpc::CreateAllocationRequest request;
  request.mutable_requirements()->set_id(vars.allocation_name);
  request.mutable_requirements()->set_cluster_id(vars.cluster_id);
  request.mutable_requirements()->set_size(static_cast<std::uint32_t>(vars.allocation_size));
  if (const Result<void> created = config.client->CreateAllocation(config.ctx, request); !created) return created;
  PrintSuccess(config, "create allocation", vars.allocation_name);
  return {};
}

// Takes the options by value because it writes the name into them, which leaves the parser's copy
// untouched. The mode is settled before the arguments are looked at, since it decides whether a
// name is required or forbidden.
Result<void> CreateAllocation(const CmdConfigs& config, CreateAllocationOptions vars, Command::Args args) {
  const Result<CreateAllocationMode> mode = ChooseMode(vars);
  if (!mode) return Fail(mode.error());
  if (*mode == CreateAllocationMode::kListOptions) {
    if (!args.empty()) {
      return Fail(FormatCliErrorf("create allocation --options", "",
                                  "Too many arguments provided. Use \"--help\" to get the command syntax"));
    }
  } else if (args.empty()) {
    return Fail(FormatCliErrorf("create allocation", "",
                                "allocation name must be provided. Use \"--help\" to get the command syntax"));
  } else if (args.size() > 1) {
    return Fail(FormatCliErrorf("create allocation", "",
                                "Too many arguments provided. Use \"--help\" to get the command syntax"));
  } else {
    vars.allocation_name = args[0];
  }
  Result<void> done;
  switch (*mode) {
    case CreateAllocationMode::kListOptions:
      done = ListOptions(config, vars);
      break;
    case CreateAllocationMode::kByIndex:
      done = CreateByIndex(config, vars);
      break;
    case CreateAllocationMode::kBySize:
      done = CreateBySize(config, vars);
      break;
    case CreateAllocationMode::kByAgents:
      done = CreateByAgents(config, vars.allocation_name, vars.agents_list);
      break;
  }
  // Adds the command words to whatever the chosen path returned. When listing candidates the name
  // is still empty here, as that mode accepts none.
  if (!done) return Fail(FormatCliError("create allocation", vars.allocation_name, done.error()));
  return {};
}

// The returned failure already carries the command words, so callers pass it on unchanged. They
// also depend on this check before they read args[0].
Result<void> CheckOneName(std::string_view command, Command::Args args) {
  if (args.empty()) return Fail(FormatCliErrorf(command, "", "allocation name must be provided"));
  if (args.size() > 1) return Fail(FormatCliErrorf(command, "", "Too many arguments given"));
  return {};
}

Result<void> GetAllocation(const CmdConfigs& config, Command::Args args) {
  if (const Result<void> checked = CheckOneName("get allocation", args); !checked) return checked;
  yorngrpc::GetAllocationRequest request;
  request.set_allocation_id(args[0]);
  const Result<yorngrpc::GetAllocationReply> reply = config.client->GetAllocation(config.ctx, request);
  if (!reply) return Fail(FormatCliError("get allocation", args[0], reply.error()));
  if (config.show_json) return PrintJson(config, ToJSON(*reply));
  const yorngrpc::Allocation& allocation = reply->allocation();
  PrettyTable table;
  table.AddSeparator();
  table.AddRow(Row{"Cluster", allocation.spec().cluster_id()});
  table.AddRow(Row{"Allocation", allocation.id()});
  table.AddRow(Row{"Agents", fmt::format("{}", fmt::join(allocation.spec().agent_ids(), " "))});
  table.AddSeparator();
  table.Fprint(config.Out());
  return {};
}

Result<void> ListAllocations(const CmdConfigs& config, Command::Args args) {
  if (!args.empty()) return Fail(FormatCliErrorf("list allocations", "", "Too many arguments given"));
  const Result<yorngrpc::ListAllocationsReply> reply =
      config.IsAdmin() ? config.client->ListAllocations(config.ctx) : config.client->ListUserAllocations(config.ctx);
  if (!reply) return Fail(FormatCliError("list allocations", "", reply.error()));
  if (config.show_json) return PrintJson(config, ToJSON(*reply));
  // Having no allocations is a success with a hint, worded by role, because only an administrator
  // can create one. JSON output has already returned above and prints the empty reply instead.
  if (reply->allocations().empty()) {
    config.Out() << (config.IsAdmin() ? "No allocations. Use \"create allocation\" command to create allocations.\n"
                                      : "No allocations assigned. Request allocation from administrator.\n");
    return {};
  }
  PrettyTable table;
  table.add_seps = true;
  table.AddHeader(Row{"Cluster", "Allocation", "Agents"});
  for (const yorngrpc::Allocation& allocation : reply->allocations()) {
    table.AddRow(Row{allocation.spec().cluster_id(), allocation.id(),
                     fmt::format("{}", fmt::join(allocation.spec().agent_ids(), " "))});
  }
  table.Fprint(config.Out());
  return {};
}

Result<void> RemoveAllocation(const CmdConfigs& config, Command::Args args) {
  if (const Result<void> checked = CheckOneName("remove allocation", args); !checked) return checked;
  yorngrpc::RemoveAllocationRequest request;
  request.set_allocation_id(args[0]);
  // The name is sent without looking it up first, so an unknown allocation is left for the
  // controller to judge.
  if (const Result<void> removed = config.client->RemoveAllocation(config.ctx, request); !removed) {
    return Fail(FormatCliError("remove allocation", args[0], removed.error()));
  }
  PrintSuccess(config, "remove allocation", args[0]);
  return {};
}

}  // namespace

// The actions capture the configuration by reference, so it must outlive the command tree. They
// read it when the command runs, not while the tree is being built.
void AddAllocationCommands(const CommandGroups& groups, CmdConfigs& config) {
  AddEntityCommand(*groups.list, "allocation", "List allocations", "List existing allocations on the QAVO Controller.")
      .SetAliases({"allocations"})
      .SetArgumentCompletion(NoArgumentCompletions)
      .SetAction([&config](Command&, Command::Args args) { return ListAllocations(config, args); });
  // Users get the listing and nothing more. Commands registered below this line exist for
  // administrators only.
  if (!config.IsAdmin()) return;

  // The options below keep raw pointers into this object, and the action shares its ownership,
  // which keeps it alive after this function returns.
  auto create_vars = std::make_shared<CreateAllocationOptions>();
  Command& create = AddEntityCommand(*groups.create, "allocation ALLOCATION_NAME", "Create an allocation",
                                     "Create an allocation of the QCUs on the QAVO Controller.");
  create.SetArgumentCompletion(NoArgumentCompletions).SetAction([&config, create_vars](Command&, Command::Args args) {
    // The dereference copies the values when the command runs, and so after parsing; a copy made
    // during registration would hold only the defaults.
    return CreateAllocation(config, *create_vars, args);
  });
  OptionSet& options = create.Options();
  options.AddInt("size", '\0', &create_vars->allocation_size, "Desired size of the new allocation");
  options.AddInt("index", '\0', &create_vars->allocation_index, "Specify index of the allocation from the list");
  options.AddBool("options", '\0', &create_vars->list_allocations_flag, "Get a list of possible allocations");
  options.Add(
      UnsignedOption("max-allocation-options", '\0', &create_vars->max_allocation_options,
                     "Specify the number of allocation options to be returned. Used in conjunction with '--options'."));
  options.AddText("cluster", '\0', &create_vars->cluster_id, "Specify a cluster ID")
      .SetCompletion(ListClusterCompletions(config, false));
  // Marked hidden, yet it is parsed like the others and takes part in the exclusivity rules.
  options.AddTextList("agents", '\0', &create_vars->agents_list, "Specify a comma separated list of agents")
      .SetCompletion(ListAgentCompletions(config, true))
      .Hide();

  // One provider serves both get and remove. It is limited to the first argument because both
  // commands refuse a second name.
  const CompletionProvider allocation_ids = FirstArgumentOnly(ListAllocationCompletions(config, false));
  AddEntityCommand(*groups.get, "allocation ALLOCATION_NAME", "Get info for an allocation",
                   "Get information for an existing allocation on the QAVO Controller.")
      .SetArgumentCompletion(allocation_ids)
      .SetAction([&config](Command&, Command::Args args) { return GetAllocation(config, args); });
  AddEntityCommand(*groups.remove, "allocation ALLOCATION_NAME", "Remove an allocation",
                   "Remove an allocation from the QAVO Controller.")
      .SetArgumentCompletion(allocation_ids)
      .SetAction([&config](Command&, Command::Args args) { return RemoveAllocation(config, args); });
}

}  // namespace qavo::cli
