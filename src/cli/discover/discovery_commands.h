// The administrator's discovery commands. discover agent lists the agents
// that announced themselves to the controller and can add every one that
// is not managed yet, named by its address and port. discover cluster
// (hidden) asks the controller for the clusters the cabling allows,
// optionally keeps those of a given number of agents, ranks them, and can
// create the chosen one, after a question unless told not to ask; the
// answer is read from standard input.
//
// Thread-safety: built and run by the tool's thread.
#pragma once

#include "cli/frame/cmd_configs.h"
#include "cli/frame/command_groups.h"

namespace qavo::cli {

// Adds the discovery commands to the administrator's groups.
void AddDiscoveryCommands(const CommandGroups& groups, CmdConfigs& config);

}  // namespace qavo::cli
