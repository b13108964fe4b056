// The completion providers that offer identifiers from the controller:
// agents, clusters and allocations (optionally as one more item of a
// comma-separated list), partitions and users. Each asks the controller
// through the run's client and context, which the pre-run has connected; a
// failed call offers nothing and tells the shell to ignore the result.
//
// Allocations come from the administrator's listing in both tools, so in
// the user tool a caller who is not an administrator is refused and gets
// no candidate.
//
// Thread-safety: as the client's calls.
#pragma once

#include "cli/completion/completion_provider.h"
#include "cli/frame/cmd_configs.h"

namespace qavo::cli {

// `list`: complete one more item of a comma-separated list, adding no blank.
CompletionProvider ListAgentCompletions(CmdConfigs& config, bool list);
CompletionProvider ListClusterCompletions(CmdConfigs& config, bool list);
CompletionProvider ListAllocationCompletions(CmdConfigs& config, bool list);
CompletionProvider ListPartitionCompletions(CmdConfigs& config);
CompletionProvider ListUserCompletions(CmdConfigs& config);

// No candidate, and no file names either.
CompletionProvider NoCompletions();

// `provider` for a command's first argument only: once an argument is
// given it offers nothing, and no file names either.
CompletionProvider FirstArgumentOnly(CompletionProvider provider);

}  // namespace qavo::cli
