// The partition commands of both tools: create partition (with the options
// listing), list partitions, get partition, remove partition and reset
// partition. Each command keeps its option values for the life of the
// tree; the QCUoF options are bound to the settings, so that the
// environment and the configuration file may give them.
//
// Thread-safety: built and run by the tool's thread.
#pragma once

#include <memory>

#include "cli/frame/cmd_configs.h"
#include "cli/frame/command.h"
#include "cli/frame/command_groups.h"
#include "cli/frame/setting_bindings.h"

namespace qavo::cli {

std::unique_ptr<Command> NewCreatePartitionCommand(CmdConfigs& config, SettingBindings& bindings);
std::unique_ptr<Command> NewListPartitionCommand(CmdConfigs& config);
std::unique_ptr<Command> NewGetPartitionCommand(CmdConfigs& config);
std::unique_ptr<Command> NewRemovePartitionCommand(CmdConfigs& config, SettingBindings& bindings);
std::unique_ptr<Command> NewResetPartitionCommand(CmdConfigs& config);

// Adds the five commands to their groups.
void AddPartitionCommands(const CommandGroups& groups, CmdConfigs& config, SettingBindings& bindings);

}  // namespace qavo::cli
