// Test helper: entity commands of the tests' own, added to a tool's groups
// so that completion has arguments and options with providers to offer.
// Each command prints its path and arguments when run. A command that the
// tool already has is kept as the tool built it.
//
//   get agent AGENT_NAME         agent ids, first argument only
//   get partition PARTITION_NAME partition ids, first argument only
//   remove user USER_NAME        user ids, first argument only
//   create cluster CLUSTER_NAME  --agents: agent ids, as a list;
//                                --topology: no provider
//   create allocation NAME       --cluster: cluster ids
//   create widget WIDGET_NAME    --routing: the QCU-link routings;
//                                --allocations: allocation ids, as a list;
//                                --hidden-routing (hidden): the routings
//   create gadget GADGET_NAME    hidden; --routing: the QCU-link routings
//
// Thread-safety: built and run by the tool's thread.
#pragma once

#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include <fmt/format.h>

#include "cli/completion/completion_providers.h"
#include "cli/completion/fixed_name_completions.h"
#include "cli/qavo_cli.h"

namespace qavo::test {

// The variables of the test commands' options.
struct TestCommandOptions {
  std::vector<std::string> agents;
  std::string routing;
  std::string topology;
  std::string cluster;
  std::vector<std::string> allocations;
};

// The test command `use`, unless `group` has a command of that word.
inline cli::Command* AddTestCommand(cli::Command& group, std::string use, cli::CompletionProvider arguments) {
  if (group.FindChild(std::string_view(use).substr(0, use.find(' '))) != nullptr) return nullptr;
  cli::Command& command = group.AddCommand(std::make_unique<cli::Command>(std::move(use)));
  command.SetShort("Test command " + command.CommandPath())
      .SetArgumentCompletion(std::move(arguments))
      .SetAction([](cli::Command& self, cli::Command::Args args) -> Result<void> {
        self.Out() << self.CommandPath() << " " << fmt::format("{}", fmt::join(args, " ")) << "\n";
        return {};
      });
  return &command;
}

inline void AddTestCommands(cli::QavoCli& tool, TestCommandOptions& options) {
  cli::CmdConfigs& config = tool.Configs();
  const cli::CommandGroups& groups = tool.Groups();
  const auto nothing = [](const cli::Command&, cli::Command::Args, std::string_view) {
    return cli::Completions{{}, cli::kCompletionNoFileComp};
  };
  AddTestCommand(*groups.get, "agent AGENT_NAME", cli::FirstArgumentOnly(cli::ListAgentCompletions(config, false)));
  AddTestCommand(*groups.get, "partition PARTITION_NAME",
                 cli::FirstArgumentOnly(cli::ListPartitionCompletions(config)));
  AddTestCommand(*groups.remove, "user USER_NAME", cli::FirstArgumentOnly(cli::ListUserCompletions(config)));
  if (cli::Command* cluster = AddTestCommand(*groups.create, "cluster CLUSTER_NAME", nothing)) {
    cluster->Options()
        .AddTextList("agents", '\0', &options.agents, "The agents")
        .SetCompletion(cli::ListAgentCompletions(config, true));
    cluster->Options().AddText("topology", 't', &options.topology, "The topology");
  }
  if (cli::Command* allocation = AddTestCommand(*groups.create, "allocation ALLOCATION_NAME", nothing)) {
    allocation->Options()
        .AddText("cluster", '\0', &options.cluster, "The cluster")
        .SetCompletion(cli::ListClusterCompletions(config, false));
  }
  cli::Command& widget = *AddTestCommand(*groups.create, "widget WIDGET_NAME", nothing);
  widget.Options()
      .AddText("routing", '\0', &options.routing, "The routing")
      .SetCompletion(cli::ListQcuLinkDomainRoutingCompletions());
  widget.Options()
      .AddTextList("allocations", '\0', &options.allocations, "The allocations")
      .SetCompletion(cli::ListAllocationCompletions(config, true));
  widget.Options()
      .AddText("hidden-routing", '\0', &options.routing, "The routing, unlisted")
      .SetCompletion(cli::ListQcuLinkDomainRoutingCompletions())
      .Hide();
  cli::Command& gadget = *AddTestCommand(*groups.create, "gadget GADGET_NAME", nothing);
  gadget.Hide();
  gadget.Options()
      .AddText("routing", '\0', &options.routing, "The routing")
      .SetCompletion(cli::ListQcuLinkDomainRoutingCompletions());
}

}  // namespace qavo::test
