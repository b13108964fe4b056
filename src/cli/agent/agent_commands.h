// The administrator's commands on agents: create agent, get agent, list
// agent, remove agent and rename agent. Each makes its controller calls
// under the run's context and returns its failure as the failure line of
// its command words, which the root prints.
//
// Thread-safety: built and run by the tool's thread.
#pragma once

#include "cli/frame/cmd_configs.h"
#include "cli/frame/command_groups.h"

namespace qavo::cli {

// Adds the agent commands to the administrator's groups.
void AddAgentCommands(const CommandGroups& groups, CmdConfigs& config);

}  // namespace qavo::cli
