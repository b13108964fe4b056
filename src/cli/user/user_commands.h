// The user commands: in the administrator tool create user (which shows the
// new access key once and writes the user's tool configuration file), list
// users, remove user and change user; in the user tool change user, which
// changes the caller's default allocation.
//
// Thread-safety: built and run by the tool's thread.
#pragma once

#include "cli/frame/cmd_configs.h"
#include "cli/frame/command_groups.h"

namespace qavo::cli {

// Adds the commands of the tool's mode to their groups.
void AddUserCommands(const CommandGroups& groups, CmdConfigs& config);

}  // namespace qavo::cli
